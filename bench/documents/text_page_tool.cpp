// Renders an 8 x 11 inch page of text (DejaVu Sans, 11 points, 300 dpi) for
// the searchable-PDF benchmark.
#include <cstdio>
#include <string>

#include "text_page.h"

// Draws 40 lines of ten words from a fixed seed, so the page is the same on every run, and hands
// them to RenderTextPage with the output path.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_text_page OUT.png\n");
        return 2;
    }
    static const char* const kWords[] = {"scanner", "page",   "letter", "document", "invoice",
                                         "paper",   "feeder", "search", "archive",  "quarter",
                                         "report",  "number", "amount", "account",  "river"};
    TextPageSpec spec;
    spec.widthInches = 8.0;
    spec.heightInches = 11.0;
    spec.points = 11.0;
    spec.paper = 240;
    spec.noise = 6;
    unsigned seed = 7;
    for (int line = 0; line < 40; ++line) {
        std::string text;
        for (int word = 0; word < 10; ++word) {
            // Wraps at 32 bits. The high bits pick the word, as the low ones repeat in short
            // cycles: seed 7 becomes 3429651764, whose top half 52332 leaves 12 modulo 15,
            // "amount".
            seed = seed * 1103515245u + 12345u;
            text += std::string(word ? " " : "") + kWords[(seed >> 16) % 15];
        }
        spec.lines.push_back(text);
    }
    TextPage page = RenderTextPage(spec, argv[1]);
    if (!page.ok) {
        std::fprintf(stderr, "bench_text_page: %s\n", page.error.c_str());
        return 1;
    }
    return 0;
}
