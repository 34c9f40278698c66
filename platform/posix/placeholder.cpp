// Placeholder until the first real source lands; delete it then.
