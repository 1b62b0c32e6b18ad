/*
 * Manages the open soundfiles: a table of records, whose slot number plus sffirstfd is the
 * descriptor callers hold. Opening turns the name into a full path, claims a slot, opens the
 * handle, and lets the first bytes of the file choose the header reader. Closing brings the header
 * and property area of a changed file up to date, closes the handle and then frees the record and
 * its slot. sfstartup must run before the first open, since it empties the table, and sfshutdown
 * closes whatever is still open. Failures leave their reason in the process-wide sferrcode and
 * sferrtext.
 */
#include "sfsys/osbind.h"
#include "sfsys/sfsysint.h"

#include "sfsys/bytes.h"

#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <new>
#include <strings.h>

std::atomic<int> sferrcode{0};
std::atomic<const char*> sferrtext{"no previous error"};

namespace {

// A null entry is a free slot; slot 0 is descriptor 1000.
SfFile* table[sfmaxfiles];
// A slot is claimed and given back under this lock, so that files may be opened and closed from
// several threads (a whole-file job beside the window); each open file is its one thread's.
std::mutex tablelock;
// True from a successful oscominit until oscomexit. Shortcuts are followed only while it is set.
bool comready = false;

// Longest full name we hand to the file services (PATH_MAX less the terminator).
constexpr std::size_t maxfullname = 4095;

// The copy comes from new[], so its owner frees it with delete[]. Without memory it gives nullptr
// and leaves setting the error to the caller.
char* ownedcopy(const std::string& s) {
    char* p = new (std::nothrow) char[s.size() + 1];
    if (p) std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

bool endswithnocase(const std::string& s, const char* ext) {
    std::size_t n = std::strlen(ext);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, ext) == 0;
}

// Frees the record and what it owns, but does not touch the handle, which the caller must have
// closed. The slot is emptied last, so claim cannot give it out while the record is still being
// freed.
void release(int slot) {
    SfFile* file = table[slot];
    for (SfProp* p = file->proplist; p;) {
        // Taken before the node is deleted, since p->next is gone afterwards.
        SfProp* next = p->next;
        delete[] p->name;
        delete[] p->value;
        delete p;
        p = next;
    }
    for (StoredChunk* c = file->chunklist; c;) {
        StoredChunk* next = c->next;
        delete[] c->body;
        delete c;
        c = next;
    }
    delete[] file->filename;
    delete[] file->peaks;
    delete file;
    const std::lock_guard<std::mutex> hold(tablelock);
    table[slot] = nullptr;
}

// The first free slot, now holding file; sfmaxfiles when none is free.
int claim(SfFile* file) {
    const std::lock_guard<std::mutex> hold(tablelock);
    int slot = 0;
    while (slot < sfmaxfiles && table[slot]) ++slot;
    // Search and store share one hold of the lock; otherwise two threads could find the same free
    // slot.
    if (slot < sfmaxfiles) table[slot] = file;
    return slot;
}

} // namespace

// Only the pointer is kept, so text must outlive the call, as a string literal does.
void sfseterror(int code, const char* text) {
    sferrcode = code;
    sferrtext = text;
}

const char* sferrstr() { return sferrtext; }

int sfstartup(const char* /*progname*/) {
    // Slots are cleared without closing anything, so no file may be open at this point.
    for (auto& slot : table) slot = nullptr;
    // Keeps the exit hook to one registration when startup and shutdown are run several times.
    static bool hooked = false;
    if (!hooked) {
        std::atexit(sfshutdown);
        hooked = true;
    }
    if (sizeof(std::uint16_t) != 2 || sizeof(std::uint32_t) != 4) {
        sfseterror(sferrrefused, "internal: sizeof(WORD) != 2 or sizeof(DWORD) != 4");
        return -1;
    }
    if (comready) {
        std::fputs("Assertion failed: !KSQ_COM_READY\n", stderr);
        std::abort();
    }
    // A failed oscominit does not fail the startup; files still open, but not through shortcuts.
    comready = oscominit() == 1;
    return 0;
}

void sffinish() {}

void sfshutdown() {
    // Files are closed before oscomexit, and closing writes pending header changes. A second run,
    // such as the exit hook after an explicit call, finds an empty table and comready false.
    for (int slot = 0; slot < sfmaxfiles; ++slot)
        if (table[slot]) sfclosefile(slot + sffirstfd);
    if (comready) {
        oscomexit();
        comready = false;
    }
}

SfFile* sfgetfile(int sfd) {
    // Descriptor 999 gives slot -1 and 2000 gives slot 1000; both are refused before the table is
    // indexed.
    int slot = sfd - sffirstfd;
    if (slot < 0 || slot >= sfmaxfiles || !table[slot]) {
        sfseterror(sferrnotopen, "soundfile descriptor does not refer to an open soundfile");
        return nullptr;
    }
    return table[slot];
}

// Judges by the name alone and expects a path with a slash, else gives 0. Values 1 to 3 agree with
// the sfkind constants, while 5 has none; sffullname asks only whether the result is 0.
int sfextkind(const char* name) {
    static const struct {
        const char* ext;
        int kind;
    } kinds[] = {{".wav", 1}, {".aif", 2},  {".aiff", 2}, {".afc", 3},  {".aic", 3},  {".aifc", 3},
                 {".amb", 1}, {".ambi", 1}, {".ana", 5},  {".fmt", 5},  {".for", 5},  {".frq", 5},
                 {".env", 5}, {".evl", 5},  {".trn", 5},  {".rf64", 1}, {".bw64", 1}, {".w64", 1}};
    std::string copy = name;
    auto slash = copy.find_last_of('/');
    if (slash == std::string::npos) return 0;
    // A shortcut counts as what it points to by name: "/a/take.wav.lnk" is judged as "/a/take.wav"
    // and gives 1.
    if (endswithnocase(copy, ".lnk")) copy.resize(copy.size() - 4);
    for (const auto& k : kinds) {
        std::size_t n = std::strlen(k.ext);
        if (copy.size() - slash - 1 >= n && endswithnocase(copy, k.ext)) return k.kind;
    }
    return 0;
}

char* sffullname(const char* name) {
    if (!name) { // there is no path to make from nothing
        sfseterror(sferrrefused, "can't find full path for soundfile - bad drive?");
        return nullptr;
    }
    std::string full;
    // The path and string work below can throw bad_alloc, which is turned into the usual error and
    // nullptr.
    try {
        std::error_code ec;
        std::filesystem::path p = std::filesystem::absolute(name, ec);
        if (ec || !*name) {
            sfseterror(sferrrefused, "can't find full path for soundfile - bad drive?");
            return nullptr;
        }
        // Normalising works on the text alone, so "/a/../b.wav" becomes "/b.wav" without looking
        // at the disk.
        full = p.lexically_normal().string();
        if (full.size() > maxfullname) {
            sfseterror(sferrrefused, "can't find full path for soundfile - bad drive?");
            return nullptr;
        }
        if (endswithnocase(full, ".lnk")) full.resize(full.size() - 4);
        // A name without a known extension gets the one in KSQ_SOUND_EXT: with "aif" set,
        // "/a/take" becomes "/a/take.aif". The setting is written without a dot, which is added
        // here, and its case does not matter.
        if (sfextkind(full.c_str()) == 0) {
            const char* ext = std::getenv("KSQ_SOUND_EXT");
            if (!ext) {
                sfseterror(sferrrefused, "unknown sound file type - extension not set");
                return nullptr;
            }
            static const char* const accepted[] = {"wav", "aif", "aiff", "afc", "aic", "aifc"};
            bool known = false;
            for (const char* a : accepted) known = known || strcasecmp(ext, a) == 0;
            if (!known) {
                sfseterror(sferrrefused, "unknown sound file type - bad KSQ_SOUND_EXT setting");
                return nullptr;
            }
            full += '.';
            full += ext;
        }
    } catch (const std::bad_alloc&) {
        sfseterror(sferrnomem, "can't get memory for full path of soundfile");
        return nullptr;
    }
    if (const char* why = oscheckname(full.c_str())) {
        sfseterror(sferrrefused, why);
        return nullptr;
    }
    char* result = ownedcopy(full);
    if (!result) sfseterror(sferrnomem, "can't get memory for full path of soundfile");
    return result;
}

// Reads the first 12 bytes: tag, size and form. The size is read just to get past it, so its byte
// order does not matter. A shorter file or an unknown tag gives 0, and no error is set here.
int sfsniffkind(SfFile* file) {
    std::uint32_t tag, size, form;
    int kind = 0;
    if (sfreadbe32(file, &tag) == 0 && sfreadle32(file, &size) == 0 &&
        sfreadbe32(file, &form) == 0) {
        const bool riff = tag == sftag("RIFF") || tag == sftag("RF64") || tag == sftag("BW64");
        if (riff && form == sftag("WAVE")) kind = sfkindwave;
        // Wave64 begins with the GUID of "riff"; its reader checks the rest.
        if (tag == sftag("riff")) kind = sfkindwave;
        if (tag == sftag("FORM") && form == sftag("AIFF")) kind = sfkindaiff;
        if (tag == sftag("FORM") && form == sftag("AIFC")) kind = sfkindaifc;
    }
    // The header readers start from the beginning, so the offset goes back to 0 whether or not a
    // kind was found.
    if (platform::files().seek(file->handle, 0, SEEK_SET) != 0) return 0;
    return kind;
}

namespace {

// Opens the record's file, or the target of its shortcut: 0, or -1 with the error set.
int openhandle(SfFile* file, int mode) {
    auto& fs = platform::files();
    platform::OpenFailure why;
    file->handle = fs.open(file->filename, mode != 0, &why);
    if (file->handle >= 0) return 0;
    // A read-only open reports the same code as a read-write one, so that the code and the text
    // left behind always belong to the same failure.
    if (mode != 0 && why == platform::OpenFailure::badname)
        return sffail(sferrrejected, "Illegal filename");
    // The file may be reached through its shortcut; a read-write open only tries that when the
    // file is missing or out of reach, not for any other failure.
    const bool tryshortcut = mode == 0 || why == platform::OpenFailure::notfound ||
                             why == platform::OpenFailure::accessdenied;
    char target[osmaxpath];
    if (!tryshortcut || !comready || !oslinktarget(file->filename, target))
        return sffail(sferrrejected, "SFile not found");
    file->handle = fs.open(target, mode != 0, &why);
    if (file->handle < 0) return sffail(sferrrejected, "SFile not found");
    char* resolved = ownedcopy(target);
    // The handle is left open here; sfopenfile closes it when it sees the failure.
    if (!resolved) return sffail(sferrnomem, "No memory for open SFfile");
    delete[] file->filename;
    // From here on the record names the target, not the shortcut.
    file->filename = resolved;
    return 0;
}

// Sizes the file and runs the reader its first bytes call for: 0, or -1 with the error set.
int readheader(SfFile* file) {
    // Checks that the size can be had; the value is not kept. An empty file passes here and fails
    // below with kind 0.
    const std::int64_t size = platform::files().size(file->handle);
    if (size < 0)
        return sffail(sferrread, "read error (or file too short) reading soundfile header");
    file->kind = sfsniffkind(file);
    switch (file->kind) {
    case sfkindwave: return sfreadwave(file) ? -1 : 0;
    case sfkindaiff: return sfreadaiff(file) ? -1 : 0;
    case sfkindaifc: return sfreadaifc(file) ? -1 : 0;
    default: return sffail(sferrnoreader, "Internal error: can't find file type");
    }
}

} // namespace

int sfopenfile(const char* name, int mode) {
    char* full = sffullname(name);
    if (!full) return -1;

    SfFile* file = new (std::nothrow) SfFile{};
    if (!file) {
        delete[] full;
        return sffail(sferrnomem, "No memory for open SFfile");
    }
    // Claimed before the file is opened, so a full table is reported without touching the disk.
    const int slot = claim(file);
    if (slot == sfmaxfiles) {
        delete file;
        delete[] full;
        return sffail(sferrnoslot, "Too many Sfiles are open");
    }
    // The record now owns the name, and release frees it on the failure path below.
    file->filename = full;
    file->handle = -1;
    file->validmask = -1;
    file->proppos = -1; // no property area until a reader finds one
    file->readonly = mode == 0;

    if (openhandle(file, mode) != 0 || readheader(file) != 0) {
        if (file->handle >= 0) platform::files().close(file->handle);
        release(slot);
        return -1;
    }
    file->datachanged = 0;
    file->position = 0;
    file->fixedheader = 1;
    return slot + sffirstfd;
}

// Owns the handle from the call on: each failure path closes it, so the caller must not. The
// record starts zeroed, which leaves readonly at 0.
int sfadopt(const char* name, int handle) {
    char* full = sffullname(name);
    SfFile* file = full ? new (std::nothrow) SfFile{} : nullptr;
    // sfmaxfiles also stands for having no record to place, so one test below covers a bad name,
    // lack of memory and a full table.
    const int slot = file ? claim(file) : sfmaxfiles;
    if (!file || slot == sfmaxfiles) {
        platform::files().close(handle);
        if (!full) return -1;
        delete[] full;
        if (!file) return sffail(sferrnomem, "No memory for open SFfile");
        delete file;
        return sffail(sferrnoslot, "Too many Sfiles are open");
    }
    file->filename = full;
    file->handle = handle;
    file->validmask = -1;
    file->proppos = -1;
    // The handle may come with its offset anywhere, and sfsniffkind reads from the current one.
    if (platform::files().seek(handle, 0, SEEK_SET) != 0 || readheader(file) != 0) {
        platform::files().close(handle);
        release(slot);
        return -1;
    }
    file->fixedheader = 1;
    return slot + sffirstfd;
}

// Gives 1 for the same file and -1 for a bad descriptor. A null path, or any answer but 1 from
// issame, gives 0.
int sfsamefile(int sfd, const char* path) {
    SfFile* file = sfgetfile(sfd);
    if (!file) return -1;
    return path && platform::files().issame(file->handle, path) == 1 ? 1 : 0;
}

int sfclosefile(int sfd) {
    SfFile* file = sfgetfile(sfd);
    if (!file) {
        // Replaces the text only; the code set by sfgetfile stays.
        sferrtext = "SFSYS: close: bad file ID (already closed?)";
        return -1;
    }
    int result = 0;
    // The order matters: DATE joins the property list first, then the header is updated, then the
    // list is written to its area, all while the handle is open. A failed step makes the result -1
    // but does not stop the rest.
    if ((file->datachanged || file->propschanged) && !file->readonly) {
        auto now = static_cast<std::uint32_t>(std::time(nullptr));
        if (file->proppos > 0) {
            unsigned char date[4];
            putle32(date, now);
            sfwriteprop(sfd, "DATE", date, 4);
        }
        result = sfaiffkind(file->kind) ? sfupdateaiff(file, now)
                 : file->created        ? sfupdatenew(file)
                                        : sfupdatewave(file, now);
        // Makes the area below be written even when only samples changed.
        file->propschanged = 1;
    }
    if (file->proppos >= 0 && file->propschanged && !file->readonly && sfwriteprops(file) != 0)
        result = -1;
    if (platform::files().close(file->handle) != 0) {
        sfseterror(sferrwrite, "write error: system had trouble closing file");
        result = -1;
    }
    // Reached after failures too, so the descriptor is no longer valid even when the result is -1.
    release(sfd - sffirstfd);
    return result;
}
