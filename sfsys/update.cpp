// Bringing the header of a changed file in line with its record at close, and shrinking the
// sample data. Every write goes to a field the update owns, at an offset the reader recorded.
#include "sfsys/sfsysint.h"

#include "sfsys/bytes.h"

#include "platform/files.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

bool writeat(SfFile* f, std::int64_t offset, const unsigned char* bytes, int n) {
    auto& fs = platform::files();
    return offset >= 0 && fs.seek(f->handle, offset, SEEK_SET) == offset &&
           fs.write(f->handle, bytes, std::size_t(n)) == n;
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
        put32(&b[4 + 8 * std::size_t(c)], bits, bigendian);
        put32(&b[8 + 8 * std::size_t(c)], f->peaks[c].position, bigendian);
    }
    return writeat(f, std::int64_t(f->peakpos) - 4, b.data(), static_cast<int>(b.size()));
}

bool write64at(SfFile* f, std::int64_t offset, std::uint64_t v) {
    unsigned char b[8];
    putle64(b, v);
    return writeat(f, offset, b, 8);
}

// A 32-bit size field says 0xFFFFFFFF where its value does not fit.
std::uint32_t size32(std::int64_t v) {
    return v > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

} // namespace

int sfupdatewave(SfFile* f, std::uint32_t now) {
    const std::int64_t length = platform::files().size(f->handle);
    const std::int64_t data = sffilebytes(f);
    const std::int64_t frames = data / f->blockalign;
    bool sized = length >= 8;
    // The form's size: the RIFF field, ds64's (the RF64 and BW64 fields stay 0xFFFFFFFF), or
    // Wave64's own 64-bit size, which counts its header.
    switch (f->container) {
    case SfContainer::riff: sized = sized && write32at(f, 4, size32(length - 8), false); break;
    case SfContainer::rf64:
    case SfContainer::bw64:
        sized = sized && write64at(f, f->ds64pos, std::uint64_t(length - 8)) &&
                write64at(f, f->ds64pos + 8, std::uint64_t(data)) &&
                write64at(f, f->ds64pos + 16, std::uint64_t(frames));
        break;
    case SfContainer::wave64: sized = sized && write64at(f, 16, std::uint64_t(length)); break;
    }
    if (!sized) return sffail(sferrwrite, "SFSY98: Write error: Can't update datachunk size");
    if (f->formattag == 3 && f->factpos > 0 && !write32at(f, f->factpos, size32(frames), false))
        return sffail(sferrwrite,
                      "SFSYS98: Write error: Can't update fact chunk for floatsam file");
    if (f->peaks && !writepeak(f, now, false))
        return sffail(sferrwrite, "SFSYS98: Write error: Can't update peak chunk");
    const bool datasized =
        f->container == SfContainer::wave64
            ? write64at(f, f->dataoffset - 8, std::uint64_t(data + 24))
            : write32at(f, f->dataoffset - 4, f->datainds64 ? 0xFFFFFFFFu : size32(data), false);
    if (!datasized)
        return sffail(sferrwrite, "SFSYS98: Write error: Can't update chunk sizes or info chunk");
    return 0;
}

int sfupdateaiff(SfFile* f, std::uint32_t now) {
    const int bytes = bytesforbits(f->samplebits);
    if (bytes == 0) return sffail(sferrrefused, "cannot update with unknown sample format");
    const std::int64_t data = sffilebytes(f);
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
        if (!write32at(f, 4, size32(length - 8), true) ||
            !write32at(f, std::int64_t(f->dataoffset) - 12, size32(data + 8), true))
            return sffail(sferrwrite, "Write error: Can't update main or data chunk size");
    }

    unsigned char comm[18];
    putbe16(comm, f->channels);
    putbe32(comm + 2, frames);
    putbe16(comm + 6, f->samplebits);
    putext80(comm + 8, f->srate);
    if (fs.seek(f->handle, f->fmtpos, SEEK_SET) != f->fmtpos)
        return sffail(sferrwrite, "Write error: Can't seek to COMM chunk");
    if (fs.write(f->handle, comm, 18) != 18)
        return sffail(sferrwrite, "Write error: Can't update COMM chunk");

    if (f->peaks && !writepeak(f, now, true))
        return sffail(sferrwrite, "SFSYS98: Write error: Can't update peak chunk");
    if (f->fixedlayout) return 0;

    if (fs.seek(f->handle, paddedend, SEEK_SET) != paddedend)
        return sffail(sferrwrite, "Can't seek to end, to update extra chunks");
    if (f->chunklist) {
        for (StoredChunk* c = f->chunklist; c; c = c->next) {
            unsigned char head[8];
            putbe32(head, c->tag);
            putbe32(head + 4, c->size);
            const int body = static_cast<int>(c->size + (c->size & 1));
            if (fs.write(f->handle, head, 8) != 8 ||
                fs.write(f->handle, c->body, std::size_t(body)) != body)
                return sffail(sferrwrite, "Can't update extra chunk");
        }
        return 0;
    }
    if (fs.truncate(f->handle) != 0) return sffail(sferrwrite, "write error truncating file");
    return 0;
}

namespace {

// Where the next chunk may start at or after offset: even, or on 8 bytes in Wave64.
std::int64_t chunkstart(const SfFile* f, std::int64_t offset) {
    const std::int64_t align = f->container == SfContainer::wave64 ? 8 : 2;
    return (offset + align - 1) / align * align;
}

// Moves what follows the data (the chunks of the 64-bit forms: BW64's axml, any size) from
// the old data's aligned end down to the new one's, in pieces, front to back, so that nothing is
// overwritten before it is read; then ends the file after it. 0, or 1 when a transfer fails.
int movetail(SfFile* f, std::int64_t oldend, std::int64_t end) {
    auto& fs = platform::files();
    const std::int64_t from = chunkstart(f, oldend);
    const std::int64_t length = fs.size(f->handle);
    if (length < 0) return 1;
    const std::int64_t tail = length > from ? length - from : 0;
    const std::int64_t at = chunkstart(f, end);
    const unsigned char zeros[8] = {};
    if (tail > 0 && at > end && !writeat(f, end, zeros, static_cast<int>(at - end))) return 1;
    constexpr std::int64_t piece = std::int64_t(1) << 20;
    std::vector<unsigned char> buffer(std::size_t(std::min(tail, piece)));
    for (std::int64_t done = 0; done < tail; done += piece) {
        const auto n = static_cast<int>(std::min(piece, tail - done));
        if (fs.seek(f->handle, from + done, SEEK_SET) != from + done ||
            sfreadbytes(f, buffer.data(), n) != 0 || !writeat(f, at + done, buffer.data(), n))
            return 1;
    }
    const std::int64_t newlength = tail > 0 ? at + tail : end;
    return fs.seek(f->handle, newlength, SEEK_SET) == newlength && fs.truncate(f->handle) == 0 ? 0
                                                                                               : 1;
}

} // namespace

int sfresize(int sfd, int delta) {
    if (delta > 0) return sffail(sferrrefused, "Can't extend a soundfile");
    SfFile* f = sfgetfile(sfd);
    if (!f) return -1;
    if (f->readonly) return sffail(sferrreadonly, "can't adjust size of read-only file");
    f->datachanged = 1;
    if (f->fixedlayout) return sffail(sferrrefused, f->fixedlayout);
    if (std::int64_t(f->datasize) + delta < 0)
        return sffail(sferrrefused, "can't make soundfile with negative size");
    const std::int64_t oldend = f->dataoffset + sffilebytes(f);
    f->datasize += delta;
    const std::int64_t end = f->dataoffset + sffilebytes(f);
    auto& fs = platform::files();
    // The chunks after the data of the 64-bit forms (BW64's chna and axml) move down with it.
    if (f->container != SfContainer::riff) {
        if (movetail(f, oldend, end) != 0)
            return sffail(sferrwrite, "can't keep the chunks after the sample data");
    } else if (fs.seek(f->handle, end, SEEK_SET) != end || fs.truncate(f->handle) != 0) {
        return sffail(sferrwrite, "write error truncating file");
    }
    // The truncation moved the pointer to the new end; transfers do not seek, so put it back.
    if (sfsyncpointer(f)) return sffail(sferrwrite, "write error truncating file");
    return 0;
}
