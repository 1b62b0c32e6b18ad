// Soundfile properties: the three standard ones computed from the header, the extended ones kept
// as text ("name\nHEX\n" entries) in a fixed-size area inside the file, and the record accessors.
#include "sfsys/sfsysint.h"

#include "sfsys/bytes.h"

#include "platform/files.h"

#include <cstring>
#include <new>

namespace {

// Text bytes an entry takes in the area: name, line feed, two digits a byte, line feed.
std::int64_t entrysize(std::size_t namelen, std::int64_t valuelen) {
    // The name "cue" with a 2-byte value takes 3 + 4 + 2 = 9 bytes. The 64-bit sum keeps the
    // doubling of a large int size from overflowing before it is compared with the area's size.
    return std::int64_t(namelen) + 2 * valuelen + 2;
}

// Takes lower case as well, although sfwriteprops writes only upper case. Any other character
// counts as 0, so a bad digit does not end the parse.
int hexvalue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// The container width is looked at first and the valid bits then tell apart the types that share
// it: 24 bits holding 20 valid ones give sftype20in24, and 32 holding 24 give sftype24in32.
std::int32_t sampletype(const SfFile* f) {
    switch (sfcontainerbits(f)) {
    case 8:
    case 16: return sftype16;
    case 24:
        return f->validbits == 20 ? sftype20in24 : f->validbits == 24 ? sftype24 : sftypeunknown;
    case 32: {
        // With the extensible tag 0xFFFE the real encoding is in the sub-format, so that is
        // compared instead. Float is settled before the valid bits, which do not matter to it.
        bool isfloat = f->formattag == 3 || (f->formattag == 0xFFFE &&
                                             (std::memcmp(f->subformat, sfguidfloat, 16) == 0 ||
                                              std::memcmp(f->subformat, sfguidbfloat, 16) == 0));
        if (isfloat) return sftypefloat;
        return f->validbits == 24 ? sftype24in32 : f->validbits == 32 ? sftype32 : sftypeunknown;
    }
    default: return sftypeunknown;
    }
}

// Names match exactly, case included. Should the area hold a name twice, the first entry is the
// one read and changed.
SfProp* findprop(SfFile* f, const char* name) {
    for (SfProp* p = f->proplist; p; p = p->next)
        if (std::strcmp(p->name, name) == 0) return p;
    return nullptr;
}

// A new entry holding a copy of the name's namelen bytes and room for length value bytes, or none
// when memory runs out (then nothing is left allocated).
SfProp* newprop(const char* name, std::size_t namelen, std::int32_t length) {
    auto* entry = new (std::nothrow) SfProp{};
    char* copy = entry ? new (std::nothrow) char[namelen + 1] : nullptr;
    auto* value =
        copy ? new (std::nothrow) unsigned char[length > 0 ? std::size_t(length) : 1] : nullptr;
    // Each allocation is tried only if the one before it succeeded, so a null value covers all
    // three failures, and deleting a null pointer does nothing. A zero length still asks for one
    // byte, which keeps an empty value distinct from a failure.
    if (!value) {
        delete[] copy;
        delete entry;
        return nullptr;
    }
    // The name is copied by length because sfparseprops passes a pointer into the area's text,
    // where a line feed and not a zero follows it.
    std::memcpy(copy, name, namelen);
    copy[namelen] = '\0';
    *entry = SfProp{copy, value, length, nullptr};
    return entry;
}

// Adding at the tail keeps the entries in file order when sfwriteprops puts them back.
void appendprop(SfFile* f, SfProp* entry) {
    SfProp** tail = &f->proplist;
    while (*tail) tail = &(*tail)->next;
    *tail = entry;
}

// A standard property write: the value may only be restated, which marks the header for update.
int writefixed(SfFile* f, std::uint32_t current, const void* data, int size, int badsizecode) {
    // The size has to be checked first, since getle32 reads four bytes from data.
    if (size != 4) return sffail(badsizecode, "Bad size for standard property");
    if (getle32(static_cast<const unsigned char*>(data)) != current)
        return sffail(sferrrefused, "not allowed to alter existing property");
    f->datachanged = 1;
    return 0;
}

} // namespace

int sfreadprop(int sfd, const char* name, void* buffer, int size) {
    SfFile* f = sfgetfile(sfd);
    if (!f) return -1;
    // A negative size is treated as an empty buffer, so a property that exists then gives 0.
    if (size < 0) size = 0;

    bool standard = true;
    std::uint32_t value = 0;
    if (std::strcmp(name, "channels") == 0)
        value = f->channels;
    else if (std::strcmp(name, "sample rate") == 0)
        value = f->srate;
    else if (std::strcmp(name, "sample type") == 0)
        value = static_cast<std::uint32_t>(sampletype(f));
    else
        standard = false;
    if (standard) {
        // The value is handed over in little-endian order whatever the host's order. A buffer of 2
        // bytes gets the low half, and the return value is 2.
        unsigned char bytes[4];
        putle32(bytes, value);
        int n = size < 4 ? size : 4;
        std::memcpy(buffer, bytes, std::size_t(n));
        return n;
    }

    // A negative proppos means the file has no property area.
    SfProp* p = f->proppos >= 0 ? findprop(f, name) : nullptr;
    if (!p) return sffail(sferrrejected, "Property not defined in file");
    // The result is the number of bytes copied, not the full length: a 10-byte value read into 4
    // bytes returns 4, with no sign that it was cut.
    int n = p->length < size ? p->length : size;
    if (n > 0) std::memcpy(buffer, p->value, std::size_t(n));
    return n;
}

int sfwriteprop(int sfd, const char* name, const void* data, int size) {
    SfFile* f = sfgetfile(sfd);
    if (!f) return -1;
    // This comes before the names are compared, so even restating a standard value fails on a
    // read-only file.
    if (f->readonly) return sffail(sferrreadonly, "can't set property in a read-only file");
    if (std::strcmp(name, "channels") == 0)
        return writefixed(f, f->channels, data, size, sferrchansize);
    if (std::strcmp(name, "sample rate") == 0)
        return writefixed(f, f->srate, data, size, sferrratesize);
    if (std::strcmp(name, "sample type") == 0)
        return sffail(sferrrefused, "not allowed to alter existing property");

    // The area is line-based text: such a name could never be read back as written.
    if (!*name || std::strchr(name, '\n'))
        return sffail(sferrrejected, "illegal property name: empty or holding a line feed");
    if (size < 0) return sffail(sferrrefused, "negative size for property data");
    if (f->proppos < 0) return sffail(sferrnoroom, "No property chunk in this .wav file");

    if (SfProp* p = findprop(f, name)) {
        // Only the digits change, two for each byte: going from 4 to 10 bytes needs 12 more. A
        // shorter value makes grow negative and gives room back.
        std::int64_t grow = 2 * (std::int64_t(size) - p->length);
        if (f->propused + grow > f->propsize)
            return sffail(sferrnoroom, "No space in extended properties for bigger property data");
        // The new buffer is obtained and filled before the old one is freed, so running out of
        // memory leaves the property as it was.
        auto* value = new (std::nothrow) unsigned char[size > 0 ? std::size_t(size) : 1];
        if (!value) return sffail(sferrnomem, "No memory for bigger property data");
        if (size > 0) std::memcpy(value, data, std::size_t(size));
        delete[] p->value;
        p->value = value;
        p->length = size;
        f->propused += static_cast<std::int32_t>(grow);
        // Only the list in memory has changed; the flag records that the area in the file no
        // longer matches it.
        f->propschanged = 1;
        return 0;
    }

    std::size_t namelen = std::strlen(name);
    std::int64_t need = entrysize(namelen, size);
    // propused counts text bytes, so an entry that fills the area exactly is still accepted.
    if (f->propused + need > f->propsize)
        return sffail(sferrnoroom, "No space in extended properties for new property data");
    SfProp* entry = newprop(name, namelen, size);
    if (!entry) return sffail(sferrnomem, "No memory for bigger property data");
    if (size > 0) std::memcpy(entry->value, data, std::size_t(size));
    appendprop(f, entry);
    f->propused += static_cast<std::int32_t>(need);
    f->propschanged = 1;
    return 0;
}

// Reads area, which must hold propsize bytes, into the list. It appends without clearing, so the
// list should be empty beforehand. A line feed where a name would start marks the padding and ends
// the parse; a malformed entry ends it too, keeping those before it.
void sfparseprops(SfFile* f, const unsigned char* area) {
    f->propused = 0;
    const unsigned char* end = area + f->propsize;
    const unsigned char* pos = area;
    while (pos < end && *pos != '\n') {
        auto* nameend =
            static_cast<const unsigned char*>(std::memchr(pos, '\n', std::size_t(end - pos)));
        if (!nameend) return;
        auto* valueend = static_cast<const unsigned char*>(
            std::memchr(nameend + 1, '\n', std::size_t(end - nameend - 1)));
        if (!valueend) return;
        // For "cue\n0AFF\n" there are 4 digits, giving the 2 bytes 10 and 255. An odd count cannot
        // be whole bytes.
        std::ptrdiff_t digits = valueend - nameend - 1;
        if (digits % 2) return;

        auto namelen = std::size_t(nameend - pos);
        std::int32_t length = static_cast<std::int32_t>(digits / 2);
        SfProp* entry = newprop(reinterpret_cast<const char*>(pos), namelen, length);
        if (!entry) return;
        for (std::int32_t i = 0; i < length; ++i)
            entry->value[i] = static_cast<unsigned char>(16 * hexvalue(nameend[1 + 2 * i]) +
                                                         hexvalue(nameend[2 + 2 * i]));
        appendprop(f, entry);
        // Counted by the same formula as in sfwriteprop, so that its room checks hold for parsed
        // and new entries alike.
        f->propused += static_cast<std::int32_t>(entrysize(namelen, length));
        pos = valueend + 1;
    }
}

// Builds the whole area in memory and writes it in one piece, always propsize bytes, so whatever
// follows the area in the file keeps its place.
int sfwriteprops(SfFile* f) {
    auto* text = new (std::nothrow) unsigned char[f->propsize > 0 ? std::size_t(f->propsize) : 1];
    if (!text) return sffail(sferrnomem, "No memory to write properties with");
    static const char digits[] = "0123456789ABCDEF";
    unsigned char* out = text;
    unsigned char* end = text + f->propsize;
    // propused never exceeds propsize, but a bound check costs nothing here.
    for (SfProp* p = f->proplist; p; p = p->next) {
        std::size_t namelen = std::strlen(p->name);
        if (entrysize(namelen, p->length) > end - out) break;
        std::memcpy(out, p->name, namelen);
        out += namelen;
        *out++ = '\n';
        for (std::int32_t i = 0; i < p->length; ++i) {
            *out++ = static_cast<unsigned char>(digits[p->value[i] >> 4]);
            *out++ = static_cast<unsigned char>(digits[p->value[i] & 15]);
        }
        *out++ = '\n';
    }
    // The line feeds overwrite what is left of longer earlier text and are what stops
    // sfparseprops. A completely full area has none and ends at its size.
    std::memset(out, '\n', std::size_t(end - out));

    auto& fs = platform::files();
    bool ok = fs.seek(f->handle, f->proppos, SEEK_SET) == f->proppos &&
              fs.write(f->handle, text, std::size_t(f->propsize)) == f->propsize;
    // Freed before the result is tested, so that success and failure both release it.
    delete[] text;
    if (!ok) return sffail(sferrwrite, "Write error writing new property values");
    return 0;
}

// Gives 1 when entries were copied and 0, with a zero timestamp, when the file has no peaks; in
// that case count is not checked. A count of 0 fetches the timestamp alone.
int sfreadpeaks(int sfd, int count, PeakEntry* entries, std::uint32_t* timestamp) {
    SfFile* f = sfgetfile(sfd);
    if (!f) return -1;
    if (!f->peaks) {
        *timestamp = 0;
        return 0;
    }
    // peaks is indexed by channel, so a count above channels would read past it.
    if (count < 0 || count > f->channels)
        return sffail(sferrrefused, "more PEAK entries asked for than the file has channels");
    *timestamp = f->peaktime;
    std::memcpy(entries, f->peaks, sizeof(PeakEntry) * std::size_t(count));
    return 1;
}

int sfgetformat(int sfd, int* out) {
    // This comes before the descriptor is looked up, so 0 with a null out says nothing about sfd.
    if (!out) return 0;
    SfFile* f = sfgetfile(sfd);
    if (!f) return -1;
    switch (f->kind) {
    case sfkindwave: *out = sfformatwave; return 0;
    case sfkindwavex: *out = sfformatwavex; return 0;
    case sfkindaiff: *out = sfformataiff; return 0;
    case sfkindaifc: *out = sfformataifc; return 0;
    default: return -1;
    }
}

int sfgetchanmask(int sfd) {
    SfFile* f = sfgetfile(sfd);
    if (!f) return -1;
    // A result of 0 is ambiguous: the file may be of another kind, or be extensible with a mask of
    // 0.
    return f->kind == sfkindwavex ? static_cast<int>(f->chanmask) : 0;
}

// A bad descriptor gives 0 here, not the -1 of sfgetchanmask; sferrcode is not evidence either, as
// a success never clears it.
int sfgetvalidmask(int sfd) {
    SfFile* f = sfgetfile(sfd);
    return f ? f->validmask : 0;
}

int sfgetchanformat(int sfd, int* out) {
    SfFile* f = sfgetfile(sfd);
    if (!f || !out) return -1;
    *out = f->chanformat;
    return 0;
}

// Takes the maximum of the stored peaks without reading any samples: 0.25, 0.8 and 0.5 give 0.8.
// Without peaks it returns 0 and leaves out untouched, so the result must be checked before out is
// used.
int sfgetmaxamp(int sfd, float* out) {
    SfFile* f = sfgetfile(sfd);
    if (!f) return -1;
    if (!f->peaks) return 0;
    float largest = 0.0f;
    for (int c = 0; c < f->channels; ++c)
        if (f->peaks[c].value >= largest) largest = f->peaks[c].value;
    *out = largest;
    return 1;
}
