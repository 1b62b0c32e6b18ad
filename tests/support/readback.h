// A soundfile's samples read back through the sample layer, as floats.
#pragma once

#include "snd/snd.h"

#include <algorithm>
#include <string>
#include <vector>

namespace fx {

// The whole file as floats, with its channel count (when asked); empty when it will not open.
inline std::vector<float> readback(const std::string& path, int* channels = nullptr) {
    const int fd = sndopenfile(path.c_str(), 0, 0);
    SndProps props{};
    if (fd < 0 || sndreadheader(fd, &props) != 1) {
        if (fd >= 0) sndclosefile(fd);
        return {};
    }
    std::vector<float> v(std::size_t(sndgetsize64(fd)));
    v.resize(std::size_t(std::max(0, sndreadfloats(v.data(), int(v.size()), fd, 0))));
    if (channels) *channels = props.channels;
    sndclosefile(fd);
    return v;
}

} // namespace fx
