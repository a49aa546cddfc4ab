// korvald-template-export [FILE]: writes every window template as JSON (to FILE, else to the
// standard output), for the page's gallery and the tests that draw every window.
#include <cstdio>
#include <string>

#include "web/template_json.h"

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: korvald-template-export [FILE]\n");
        return 2;
    }
    const std::string json = korvald::allTemplatesJson();
    std::FILE* out = argc == 2 ? std::fopen(argv[1], "wb") : stdout;
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(json.data(), 1, json.size(), out) == json.size();
    const bool closed = argc == 2 ? std::fclose(out) == 0 : std::fflush(out) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "korvald-template-export: could not write the templates\n");
        return 1;
    }
    return 0;
}
