// Chunks the library passes over when it opens a file (chna, axml and the like), read on request:
// the chunks walked again from the first, over the data by its known size, to the file's end, so
// that opening never pays for them.
#include "sfsys/sfsys.h"
#include "sfsys/sfsysint.h"

#include "platform/files.h"
#include "sfsys/bytes.h"

#include <algorithm>
#include <climits>
#include <cstring>

int sfreadchunk(int sfd, const char* tag, void* buffer, int size) {
    SfFile* f = sfgetfile(sfd);
    if (!f) return -1;
    if (!tag || std::strlen(tag) != 4 || size < 0 || (size > 0 && !buffer))
        return sffail(sferrrefused, "read a chunk by its four-character tag");
    if (sfaiffkind(f->kind) || f->container == SfContainer::wave64)
        return sffail(sferrrefused, "only RIFF, RF64 and BW64 files are read by chunk");
    auto& fs = platform::files();
    const std::int64_t end = fs.size(f->handle);
    std::int64_t at = 12;
    int result = -2;
    // A bound on the walk: a file of a million empty chunks cannot hold an open for long.
    for (int n = 0; n < 100000 && result == -2 && end >= 0 && at + 8 <= end; ++n) {
        unsigned char head[8];
        if (fs.seek(f->handle, at, SEEK_SET) != at || fs.read(f->handle, head, 8) != 8) {
            result = -1;
            break;
        }
        const std::int64_t body = at + 8;
        std::int64_t length = getle32(head + 4);
        if (body == f->dataoffset)
            length = sffilebytes(f); // the data, whose size may be in ds64
        else if (length == 0xFFFFFFFF && f->container != SfContainer::riff)
            break; // a size kept in the ds64 table: no chunk we look for
        if (std::memcmp(head, tag, 4) == 0) {
            const auto want = static_cast<long>(std::min<std::int64_t>(length, size));
            if (fs.seek(f->handle, body, SEEK_SET) != body ||
                fs.read(f->handle, buffer, std::size_t(want)) != want)
                result = -1;
            else
                result = static_cast<int>(std::min<std::int64_t>(length, INT_MAX));
        }
        at = body + length + (length & 1);
    }
    if (sfsyncpointer(f) && result >= 0) result = -1;
    if (result == -1) return sffail(sferrread, "read error reading a chunk");
    if (result == -2) return sffail(sferrrejected, "no such chunk in the file");
    return result;
}
