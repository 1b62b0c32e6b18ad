// Bringing the header of a changed file in line with its record at close, and shrinking the
// sample data. Every write goes to a field the update owns, at an offset the reader recorded.
#include "sfsys/sfsysint.h"

#include "platform/files.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

int fail(int code, const char* text) {
    sfseterror(code, text);
    return -1;
}

bool eightbit(const SfFile* f) { return f->channels && f->blockalign / f->channels == 1; }

// Bytes of sample data in the file: the presented stream counts two for every 8-bit sample.
std::int64_t filebytes(const SfFile* f) { return eightbit(f) ? f->datasize / 2 : f->datasize; }

bool writeat(SfFile* f, std::int64_t offset, const unsigned char* bytes, int n) {
    auto& fs = platform::files();
    return offset >= 0 && fs.seek(f->handle, offset, SEEK_SET) == offset &&
           fs.write(f->handle, bytes, n) == n;
}

void put32(unsigned char* p, std::uint32_t v, bool bigendian) {
    for (int i = 0; i < 4; ++i) p[bigendian ? 3 - i : i] = static_cast<unsigned char>(v >> (8 * i));
}

void put16be(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

bool write32at(SfFile* f, std::int64_t offset, std::uint32_t v, bool bigendian) {
    unsigned char b[4];
    put32(b, v, bigendian);
    return writeat(f, offset, b, 4);
}

// The PEAK timestamp and the entries after it, in one piece.
bool writepeak(SfFile* f, std::uint32_t now, bool bigendian) {
    std::vector<unsigned char> b(4 + 8 * std::size_t(f->channels));
    put32(b.data(), now, bigendian);
    for (int c = 0; c < f->channels; ++c) {
        std::uint32_t bits;
        std::memcpy(&bits, &f->peaks[c].value, 4);
        put32(&b[4 + 8 * c], bits, bigendian);
        put32(&b[8 + 8 * c], f->peaks[c].position, bigendian);
    }
    return writeat(f, std::int64_t(f->peakpos) - 4, b.data(), static_cast<int>(b.size()));
}

} // namespace

void sfputext80(unsigned char* out, std::uint32_t rate) {
    int e = 0;
    double m = std::frexp(double(rate), &e); // rate = m * 2^e, 0.5 <= m < 1
    put16be(out, rate ? static_cast<std::uint16_t>(e + 16382) : 0);
    put32(out + 2, static_cast<std::uint32_t>(std::llround(std::ldexp(m, 32))), true);
    put32(out + 6, 0, true);
}

int sfupdatewave(SfFile* f, std::uint32_t now) {
    std::int64_t length = platform::files().size(f->handle);
    if (length < 8 || !write32at(f, 4, static_cast<std::uint32_t>(length - 8), false))
        return fail(103, "SFSY98: Write error: Can't update datachunk size");
    if (f->formattag == 3 && f->factpos > 0 &&
        !write32at(f, f->factpos, static_cast<std::uint32_t>(filebytes(f) / f->blockalign), false))
        return fail(103, "SFSYS98: Write error: Can't update fact chunk for floatsam file");
    if (f->peaks && !writepeak(f, now, false))
        return fail(103, "SFSYS98: Write error: Can't update peak chunk");
    if (!write32at(f, std::int64_t(f->dataoffset) - 4, static_cast<std::uint32_t>(filebytes(f)),
                   false))
        return fail(103, "SFSYS98: Write error: Can't update chunk sizes or info chunk");
    return 0;
}

int sfupdateaiff(SfFile* f, std::uint32_t now) {
    int bytes;
    switch (f->samplebits) {
    case 8: bytes = 1; break;
    case 16: bytes = 2; break;
    case 20:
    case 24: bytes = 3; break;
    case 32: bytes = 4; break;
    default: return fail(116, "cannot update with unknown sample format");
    }
    const std::int64_t data = filebytes(f);
    const auto frames = static_cast<std::uint32_t>(f->channels ? data / bytes / f->channels : 0);
    const std::int64_t end = f->dataoffset + data;
    const std::int64_t paddedend = end + (end & 1);
    auto& fs = platform::files();

    // A layout whose header chunks follow the sample data keeps its size (resizing it is refused),
    // so its sizes and the chunks after the data stay as they are; only fields rewritten in place
    // are updated.
    if (!f->fixedlayout) {
        std::int64_t length = paddedend;
        for (StoredChunk* c = f->chunklist; c; c = c->next) length += 8 + c->size + (c->size & 1);
        if (!write32at(f, 4, static_cast<std::uint32_t>(length - 8), true) ||
            !write32at(f, std::int64_t(f->dataoffset) - 12, static_cast<std::uint32_t>(data + 8),
                       true))
            return fail(103, "Write error: Can't update main or data chunk size");
    }

    unsigned char comm[18];
    put16be(comm, f->channels);
    put32(comm + 2, frames, true);
    put16be(comm + 6, f->samplebits);
    sfputext80(comm + 8, f->srate);
    if (fs.seek(f->handle, f->fmtpos, SEEK_SET) != f->fmtpos)
        return fail(103, "Write error: Can't seek to COMM chunk");
    if (fs.write(f->handle, comm, 18) != 18)
        return fail(103, "Write error: Can't update COMM chunk");

    if (f->peaks && !writepeak(f, now, true))
        return fail(103, "SFSYS98: Write error: Can't update peak chunk");
    if (f->fixedlayout) return 0;

    if (fs.seek(f->handle, paddedend, SEEK_SET) != paddedend)
        return fail(103, "Can't seek to end, to update extra chunks");
    if (f->chunklist) {
        for (StoredChunk* c = f->chunklist; c; c = c->next) {
            unsigned char head[8];
            put32(head, c->tag, true);
            put32(head + 4, c->size, true);
            const int body = static_cast<int>(c->size + (c->size & 1));
            if (fs.write(f->handle, head, 8) != 8 || fs.write(f->handle, c->body, body) != body)
                return fail(103, "Can't update extra chunk");
        }
        return 0;
    }
    if (fs.truncate(f->handle) != 0) return fail(103, "write error truncating file");
    return 0;
}

int sfresize(int sfd, int delta) {
    if (delta > 0) return fail(116, "Can't extend a soundfile");
    SfFile* f = sfgetfile(sfd);
    if (!f) return -1;
    if (f->readonly) return fail(137, "can't adjust size of read-only file");
    f->datachanged = 1;
    if (f->fixedlayout) return fail(116, f->fixedlayout);
    if (std::int64_t(f->datasize) + delta < 0)
        return fail(116, "can't make soundfile with negative size");
    f->datasize += delta;
    const std::int64_t end = f->dataoffset + filebytes(f);
    auto& fs = platform::files();
    if (fs.seek(f->handle, end, SEEK_SET) != end || fs.truncate(f->handle) != 0)
        return fail(103, "write error truncating file");
    // The truncation moved the pointer to the new end; transfers do not seek, so put it back.
    if (sfsyncpointer(f)) return fail(103, "write error truncating file");
    return 0;
}
