// Test helpers over SFSYS: an open soundfile made from fixture bytes.
#pragma once

#include "fixtures.h"

#include "sfsys/sfsysint.h"

#include <string>

namespace fx {

inline std::string err() { return sferrstr(); }

// Writes bytes to a scratch file and opens it (read-only unless mode is not 0); closes on exit.
class Opened {
  public:
    explicit Opened(const Bytes& bytes, const char* name = "t.wav", int mode = 0) {
        path_ = dir_.write(name, bytes);
        fd_ = sfopenfile(path_.c_str(), mode);
    }
    ~Opened() {
        if (fd_ >= 0) sfclosefile(fd_);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

    bool ok() const { return fd_ >= 0; }
    SfFile* operator->() const { return sfgetfile(fd_); }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Closes now; the scratch file stays until the object goes.
    int close() {
        int r = sfclosefile(fd_);
        fd_ = -1;
        return r;
    }

  private:
    TempDir dir_;
    std::string path_;
    int fd_;
};

} // namespace fx
