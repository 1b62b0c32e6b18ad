// The integers of the file formats as bytes: little- and big-endian loads and stores, the 80-bit
// extended sample rate of AIFF, and the sizes that samples take. Every byte order in SFSYS goes
// through here.
#pragma once

#include <cstdint>

inline std::uint16_t getle16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t getle32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t getle64(const unsigned char* p) {
    return std::uint64_t(getle32(p)) | (std::uint64_t(getle32(p + 4)) << 32);
}
inline std::uint16_t getbe16(const unsigned char* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t getbe32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}
inline std::uint32_t get32(const unsigned char* p, bool bigendian) {
    return bigendian ? getbe32(p) : getle32(p);
}

inline void putle16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void putle32(unsigned char* p, std::uint32_t v) {
    putle16(p, static_cast<std::uint16_t>(v));
    putle16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void putle64(unsigned char* p, std::uint64_t v) {
    putle32(p, static_cast<std::uint32_t>(v));
    putle32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
inline void putbe16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
inline void putbe32(unsigned char* p, std::uint32_t v) {
    putbe16(p, static_cast<std::uint16_t>(v >> 16));
    putbe16(p + 2, static_cast<std::uint16_t>(v));
}
inline void put32(unsigned char* p, std::uint32_t v, bool bigendian) {
    if (bigendian)
        putbe32(p, v);
    else
        putle32(p, v);
}

// A whole rate in Hz from and to the 10 bytes of an 80-bit extended number. The read rounds to
// whole Hz; a rate below 0.5 Hz, a negative one or one beyond 32 bits comes out as 0.
std::uint32_t getext80(const unsigned char* p);
void putext80(unsigned char* p, std::uint32_t rate);

// Bytes one sample takes in the file, by its bits (20 is stored in 3); 0 for any other size.
constexpr int bytesforbits(int bits) {
    switch (bits) {
    case 8: return 1;
    case 16: return 2;
    case 20:
    case 24: return 3;
    case 32: return 4;
    default: return 0;
    }
}
