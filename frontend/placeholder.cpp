// Placeholder until the first real source lands; delete it then.
int main() { return 0; }
