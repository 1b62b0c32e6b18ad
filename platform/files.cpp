/*
 * Carries out file work with POSIX calls on plain descriptors. Callers get the object in use from
 * files() and hand back the descriptor that open or create gave them. Reading, writing and
 * truncating act at the descriptor's own offset, which seek moves, so the order of calls matters.
 * Opening failures are sorted into an OpenFailure, while the transfers, seek, truncate, size and
 * close answer -1.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {
OpenFailure failureof(int err) {
    switch (err) {
    case ENOENT: return OpenFailure::notfound;
    case EACCES:
    case EPERM:
    // A read-only file system refuses a writable open, so it counts as access denied like the two
    // permission errors.
    case EROFS: return OpenFailure::accessdenied;
    case ENAMETOOLONG: return OpenFailure::badname;
    default: return OpenFailure::other;
    }
}
} // namespace

int FileServices::open(const char* path, bool writable, OpenFailure* why) {
    int fd;
    // Not blocking: opening a named pipe would otherwise wait for a writer forever.
    do {
        fd = ::open(path, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        // Only regular files hold soundfiles; a folder, pipe or device fails as an open does.
        struct stat st;
        // The flags are fetched so that O_NONBLOCK alone can be cleared again: the caller gets an
        // ordinary blocking descriptor.
        int flags = ::fcntl(fd, F_GETFL);
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            ::close(fd);
            *why = OpenFailure::other;
            return -1;
        }
        *why = OpenFailure::none;
        return fd;
    }
    *why = failureof(errno);
    return -1;
}

int FileServices::create(const char* path, OpenFailure* why) {
    // A folder, pipe or device in the way is refused before anything is emptied.
    struct stat st;
    // When stat fails, usually because nothing has that name yet, the open below creates the file
    // or supplies the reason.
    if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        *why = OpenFailure::other;
        return -1;
    }
    int fd;
    do {
        fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        *why = OpenFailure::none;
        return fd;
    }
    *why = failureof(errno);
    return -1;
}

int FileServices::issame(int handle, const char* path) {
    struct stat open {
    }, named{};
    // Inode numbers are unique only within one device, so both must match. A hard link counts as
    // the same file, and a failed lookup gives 0.
    return ::fstat(handle, &open) == 0 && ::stat(path, &named) == 0 &&
                   open.st_dev == named.st_dev && open.st_ino == named.st_ino
               ? 1
               : 0;
}

long FileServices::read(int handle, void* buffer, std::size_t n) {
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    // One call may bring fewer bytes than asked: of 100, 60 and then 40 give 100, while 60 and
    // then the end of the file give 60.
    while (done < n) {
        ssize_t got = ::read(handle, p + done, n - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
}

long FileServices::write(int handle, const void* buffer, std::size_t n) {
    auto* p = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        ssize_t put = ::write(handle, p + done, n - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            // An error after some bytes went out still gives -1, though the offset has moved past
            // them.
            return -1;
        }
        if (put == 0) break;
        done += static_cast<std::size_t>(put);
    }
    return static_cast<long>(done);
}

std::int64_t FileServices::seek(int handle, std::int64_t distance, int whence) {
    off_t r = ::lseek(handle, static_cast<off_t>(distance), whence);
    return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

int FileServices::truncate(int handle) {
    // ftruncate wants a length, so the current offset is fetched first; the offset itself stays
    // where it is.
    off_t here = ::lseek(handle, 0, SEEK_CUR);
    if (here < 0) return -1;
    int r;
    do {
        r = ::ftruncate(handle, here);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : 0;
}

std::int64_t FileServices::size(int handle) {
    struct stat st;
    if (::fstat(handle, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

// Not retried on EINTR: Linux has already released the descriptor, and its number may belong to
// another file by then.
int FileServices::close(int handle) { return ::close(handle) == 0 ? 0 : -1; }

namespace {
FileServices posixfiles;
FileServices* current = &posixfiles;
} // namespace

FileServices& files() { return *current; }

// Only the pointer is kept, so the caller's object must outlive its use here.
void setfiles(FileServices* services) { current = services ? services : &posixfiles; }

std::string errortext(int err) {
    char buf[256];
    // The GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    if (!text || !*text) return "unknown system error " + std::to_string(err);
    return text;
}

} // namespace platform
