// Large soundfiles for the read benchmarks: their header from the tests' fixture writer, then
// noise. KELVATON_BENCH_MIB shrinks them, for a quick run that only shows the benchmarks still
// work.
#pragma once

#include "fixtures.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Bytes of sample data to write: the given size, or KELVATON_BENCH_MIB mebibytes.
inline std::uint32_t benchdatabytes(std::uint32_t usual) {
    const char* mib = std::getenv("KELVATON_BENCH_MIB");
    const long n = mib ? std::atol(mib) : 0;
    return n > 0 && n < 2048 ? static_cast<std::uint32_t>(n) << 20 : usual;
}

// Writes header and then n bytes of noise; float files get real samples within +-1, as a reader
// may treat other bit patterns specially.
inline bool writebenchfile(const std::string& path, const fx::Bytes& header, std::uint32_t n,
                           bool isfloat) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    std::fwrite(header.v.data(), 1, header.size(), out);
    std::vector<std::uint8_t> block(1 << 20);
    std::uint32_t x = 12345;
    auto next = [&x] { return x = x * 1103515245u + 12345u; };
    if (isfloat) {
        for (std::size_t i = 0; i < block.size(); i += 4) {
            float v = static_cast<float>(static_cast<std::int16_t>(next() >> 16)) / 32768.0f;
            std::memcpy(&block[i], &v, 4);
        }
    } else {
        for (auto& byte : block) byte = static_cast<std::uint8_t>(next() >> 16);
    }
    for (std::uint32_t done = 0; done < n;) {
        const auto part =
            std::min<std::uint32_t>(n - done, static_cast<std::uint32_t>(block.size()));
        std::fwrite(block.data(), 1, part, out);
        done += part;
    }
    return std::fclose(out) == 0;
}
