// Soundfile fixtures built in code: a small byte writer, RIFF chunk helpers and a scratch folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace fx {

struct Bytes {
    std::vector<std::uint8_t> v;

    Bytes& u8(std::uint8_t b) {
        v.push_back(b);
        return *this;
    }
    Bytes& le16(std::uint16_t x) { return u8(x & 0xFF).u8(x >> 8); }
    Bytes& le32(std::uint32_t x) { return le16(x & 0xFFFF).le16(x >> 16); }
    Bytes& le64(std::uint64_t x) {
        return le32(static_cast<std::uint32_t>(x)).le32(static_cast<std::uint32_t>(x >> 32));
    }
    Bytes& be16(std::uint16_t x) { return u8(x >> 8).u8(x & 0xFF); }
    Bytes& be32(std::uint32_t x) { return be16(x >> 16).be16(x & 0xFFFF); }
    Bytes& f32le(float f) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return le32(bits);
    }
    Bytes& tag(const char* t) { return raw(t, 4); }
    Bytes& raw(const void* p, std::size_t n) {
        if (n == 0) return *this;
        // Grown, then copied into: GCC 12 at -O3 warns falsely of an overflow inside
        // vector::insert from a pointer range (-Wstringop-overflow).
        const std::size_t at = v.size();
        v.resize(at + n);
        std::memcpy(v.data() + at, p, n);
        return *this;
    }
    Bytes& text(const std::string& s) { return raw(s.data(), s.size()); }
    Bytes& zeros(std::size_t n) {
        v.resize(v.size() + n, 0);
        return *this;
    }
    Bytes& add(const Bytes& other) { return raw(other.v.data(), other.v.size()); }
    std::size_t size() const { return v.size(); }
};

// A RIFF chunk: tag, little-endian size, body, pad byte after an odd body.
inline Bytes chunk(const char* tag, const Bytes& body) {
    Bytes b;
    b.tag(tag).le32(static_cast<std::uint32_t>(body.size())).add(body);
    if (body.size() & 1) b.u8(0);
    return b;
}

inline Bytes riff(std::initializer_list<Bytes> chunks, const char* form = "WAVE") {
    Bytes body;
    body.tag(form);
    for (const auto& c : chunks) body.add(c);
    Bytes b;
    b.tag("RIFF").le32(static_cast<std::uint32_t>(body.size())).add(body);
    return b;
}

// A 16-byte fmt body.
inline Bytes fmtbody(std::uint16_t formattag, std::uint16_t channels, std::uint32_t rate,
                     std::uint16_t bits, std::uint16_t blockalign = 0) {
    if (!blockalign) blockalign = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
    Bytes b;
    b.le16(formattag).le16(channels).le32(rate).le32(rate * blockalign).le16(blockalign).le16(bits);
    return b;
}

inline const std::uint8_t guid_pcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
inline const std::uint8_t guid_float[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
inline const std::uint8_t guid_bpcm[16] = {0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xD3, 0x11,
                                           0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00};
inline const std::uint8_t guid_bfloat[16] = {0x03, 0x00, 0x00, 0x00, 0x21, 0x07, 0xD3, 0x11,
                                             0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00};

// A 40-byte WAVE_FORMAT_EXTENSIBLE fmt body.
inline Bytes fmtextbody(std::uint16_t channels, std::uint32_t rate, std::uint16_t container,
                        std::uint16_t validbits, std::uint32_t mask, const std::uint8_t* guid) {
    Bytes b = fmtbody(0xFFFE, channels, rate, container);
    b.le16(22).le16(validbits).le32(mask).raw(guid, 16);
    return b;
}

// n bytes of a recognisable sample pattern.
inline Bytes pattern(std::size_t n) {
    Bytes b;
    for (std::size_t i = 0; i < n; ++i) b.u8(static_cast<std::uint8_t>(i * 7 + 3));
    return b;
}

// The fmt chunk of 16-bit stereo PCM at 44.1 kHz, and a data chunk of n bytes of pattern: the
// plainest WAVE a test can build around the chunk it is about.
inline Bytes fmt16() { return chunk("fmt ", fmtbody(1, 2, 44100, 16)); }
inline Bytes data(std::size_t n) { return chunk("data", pattern(n)); }

// The canonical 44-byte-header PCM file.
inline Bytes simplewave(std::uint16_t channels = 2, std::uint16_t bits = 16,
                        std::size_t databytes = 400, std::uint32_t rate = 44100) {
    return riff(
        {chunk("fmt ", fmtbody(1, channels, rate, bits)), chunk("data", pattern(databytes))});
}

inline Bytes peakbody(std::uint32_t version, std::uint32_t timestamp,
                      std::initializer_list<std::pair<float, std::uint32_t>> entries) {
    Bytes b;
    b.le32(version).le32(timestamp);
    for (auto [value, pos] : entries) b.f32le(value).le32(pos);
    return b;
}

// An AIFF chunk: tag, big-endian size, body, pad byte after an odd body.
inline Bytes chunkbe(const char* tag, const Bytes& body) {
    Bytes b;
    b.tag(tag).be32(static_cast<std::uint32_t>(body.size())).add(body);
    if (body.size() & 1) b.u8(0);
    return b;
}

inline Bytes form(const char* type, std::initializer_list<Bytes> chunks) {
    Bytes body;
    body.tag(type);
    for (const auto& c : chunks) body.add(c);
    Bytes b;
    b.tag("FORM").be32(static_cast<std::uint32_t>(body.size())).add(body);
    return b;
}

// A sample rate as an 80-bit extended number (whole rates only).
inline Bytes ext80(std::uint32_t rate) {
    Bytes b;
    if (rate == 0) return b.zeros(10);
    int exponent = 31;
    while (!(rate & 0x80000000u)) rate <<= 1, --exponent;
    return b.be16(static_cast<std::uint16_t>(16383 + exponent)).be32(rate).be32(0);
}

// An 18-byte COMM body; AIFC files append the compression type with commc.
inline Bytes commbody(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits,
                      std::uint32_t rate) {
    return Bytes().be16(channels).be32(frames).be16(bits).add(ext80(rate));
}
inline Bytes commc(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits,
                   std::uint32_t rate, const char* compression) {
    return commbody(channels, frames, bits, rate).tag(compression).u8(0).u8(0); // empty name
}

inline Bytes ssnd(const Bytes& samples, std::uint32_t offset = 0, std::uint32_t blocksize = 0) {
    return chunkbe("SSND", Bytes().be32(offset).be32(blocksize).zeros(offset).add(samples));
}

inline Bytes fver() { return chunkbe("FVER", Bytes().be32(0xA2805140)); }

// A Windows Shell Link file, after the format's public layout: the 76-byte header, a LinkInfo
// holding a local base path (when given), and StringData with a name (description) and a
// relative path (when given), in UTF-16.
inline Bytes shelllink(const std::string& localbase, const std::string& relative,
                       const std::string& name) {
    const std::uint32_t hasinfo = 0x2, hasname = 0x4, hasrelative = 0x8, unicode = 0x80;
    std::uint32_t flags = unicode | (localbase.empty() ? 0 : hasinfo) |
                          (name.empty() ? 0 : hasname) | (relative.empty() ? 0 : hasrelative);
    static const std::uint8_t clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    Bytes b;
    b.le32(0x4C).raw(clsid, 16).le32(flags).le32(0x20); // header size, CLSID, flags, attributes
    b.zeros(24).le32(0).le32(0).le32(1).le16(0).le16(0).le32(0).le32(0); // times ... reserved
    if (!localbase.empty()) {
        Bytes volume;
        volume.le32(0).le32(3).le32(0x12345678).le32(0x10).u8(0); // size, fixed drive, serial,
                                                                  // label
        volume.v[0] = static_cast<std::uint8_t>(volume.size());
        const std::uint32_t header = 0x1C;
        const std::uint32_t volumeoffset = header;
        const std::uint32_t baseoffset = volumeoffset + static_cast<std::uint32_t>(volume.size());
        const std::uint32_t suffixoffset =
            baseoffset + static_cast<std::uint32_t>(localbase.size()) + 1;
        const std::uint32_t total = suffixoffset + 1;
        b.le32(total)
            .le32(header)
            .le32(0x1)
            .le32(volumeoffset)
            .le32(baseoffset)
            .le32(0)
            .le32(suffixoffset);
        b.add(volume).text(localbase).u8(0).u8(0);
    }
    auto utf16 = [&b](const std::string& s) {
        b.le16(static_cast<std::uint16_t>(s.size()));
        for (unsigned char c : s) b.le16(c);
    };
    if (!name.empty()) utf16(name);
    if (!relative.empty()) utf16(relative);
    return b.le32(0); // the terminal extra-data block
}

// One property entry as the area holds it: name, line feed, upper-case hex digits, line feed.
inline std::string propentry(const std::string& name, const Bytes& value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s = name + "\n";
    for (auto b : value.v) s += {digits[b >> 4], digits[b & 15]};
    return s + "\n";
}

// A property area of the given size: the text, then line feeds to its end.
inline Bytes proparea(const std::string& text, std::size_t size) {
    Bytes b;
    b.text(text);
    if (b.v.size() < size) b.v.resize(size, '\n');
    return b;
}

// The LIST/adtl chunk that holds a WAVE file's property area in an "sfif" note.
inline Bytes sfiflist(const Bytes& area) {
    return chunk("LIST", Bytes().tag("adtl").add(chunk("note", Bytes().tag("sfif").add(area))));
}

// A scratch folder removed with everything in it when the test ends.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/kelvaton-test-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    std::string write(const std::string& name, const Bytes& bytes) const {
        std::string p = file(name);
        std::FILE* f = std::fopen(p.c_str(), "wb");
        if (f) {
            if (!bytes.v.empty()) std::fwrite(bytes.v.data(), 1, bytes.v.size(), f);
            std::fclose(f);
        }
        return p;
    }

  private:
    std::string path_;
};

inline std::vector<std::uint8_t> readall(const std::string& path) {
    std::vector<std::uint8_t> out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    std::uint8_t buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

} // namespace fx
