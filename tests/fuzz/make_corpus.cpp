// Writes the fuzzers' seed corpus into the folder named on the command line.
#include "fuzz/seeds.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus FOLDER\n");
        return 2;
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
