// File services for the soundfile system: open an existing file or create one, read, write,
// position, truncate, close. Everything goes through one replaceable object so that tests can make
// any step fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// What an open failure means to the callers, whatever the system's own error number.
enum class OpenFailure { none, notfound, accessdenied, badname, other };

class FileServices {
  public:
    virtual ~FileServices() = default;
    // Opens an existing file (never creates one); returns a handle >= 0, or -1 with *why set.
    virtual int open(const char* path, bool writable, OpenFailure* why);
    // Creates a regular file, or empties an existing one, for reading and writing; a handle or -1
    // with *why set.
    virtual int create(const char* path, OpenFailure* why);
    // Transfers up to n bytes at the current offset; returns the count moved, or -1 on failure.
    // A short count is not a failure here: the caller decides.
    virtual long read(int handle, void* buffer, std::size_t n);
    virtual long write(int handle, const void* buffer, std::size_t n);
    // whence: SEEK_SET or SEEK_CUR; returns the new offset from the start, or -1.
    virtual std::int64_t seek(int handle, std::int64_t distance, int whence);
    // Makes the file end at the current offset.
    virtual int truncate(int handle);
    // Size of the file in bytes, or -1.
    virtual std::int64_t size(int handle);
    virtual int close(int handle);
    // 1 when path (links followed) is the open file itself: the same device and inode; else 0.
    virtual int issame(int handle, const char* path);
};

// The services in use; tests install their own and restore the default with nullptr.
FileServices& files();
void setfiles(FileServices* services);

// The system's text for an error number, never used as a format.
std::string errortext(int err);

} // namespace platform
