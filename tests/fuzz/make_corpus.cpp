// Writes the fuzzers' seed corpora: the soundfiles into the folder named on the command line,
// the AmbDec presets into the second folder when one is named.
#include "fuzz/ambdec_seeds.h"
#include "fuzz/seeds.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: make_corpus FOLDER [PRESET-FOLDER]\n");
        return 2;
    }
    if (argc == 3) {
        for (const auto& [name, text] : ambdecseeds()) {
            std::FILE* f = std::fopen((std::string(argv[2]) + "/" + name).c_str(), "wb");
            if (!f) return 1;
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
    }
    for (const auto& [name, bytes] : fuzzseeds()) {
        std::string path = std::string(argv[1]) + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 1;
        std::fwrite(bytes.v.data(), 1, bytes.v.size(), f);
        std::fclose(f);
    }
    return 0;
}
