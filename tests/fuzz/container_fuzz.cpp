// Reads arbitrary bytes as a FLAC, Ogg, MP4 or Matroska file through our reading glue over
// FFmpeg's in-memory I/O: the whole stream (at most a few seconds of it), then places the input's
// first bytes name, each read from.
#include "snd/sndav.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string why;
    auto source = AvSource::openmemory(data, size, &why);
    if (!source) return 0;
    const int channels = source->channels();
    std::vector<float> block(std::size_t(channels) * 4096);
    std::int64_t total = 0;
    while (total < 48000 * 4) {
        const int n = source->read(block.data(), 4096);
        if (n <= 0) break;
        total += n;
    }
    const std::int64_t frames = source->frames();
    for (std::size_t k = 0; k < 4 && k < size; ++k) {
        const std::int64_t at = frames > 0 ? std::int64_t(data[k]) * frames / 255 : 0;
        if (source->seek(at)) source->read(block.data(), 1000);
    }
    return 0;
}
