// Soundfiles SFSYS does not read (FLAC, Ogg, MP4/MOV, Matroska/WebM), read through FFmpeg's
// libraries: the audio stream's samples as interleaved floats, positioned to the sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class AvSource {
  public:
    // Read-only: from a file, or from bytes in memory (what the fuzz target feeds); null with the
    // reason in *why.
    static std::unique_ptr<AvSource> open(const char* path, std::string* why);
    static std::unique_ptr<AvSource> openmemory(const unsigned char* data, std::size_t size,
                                                std::string* why);
    ~AvSource();
    AvSource(const AvSource&) = delete;
    AvSource& operator=(const AvSource&) = delete;

    int rate() const;
    // The channels delivered: a field's, without the head-locked pair that may follow it.
    int channels() const;
    std::int64_t frames() const;
    // The WAVE channel mask its layout gives (FFmpeg's speaker bits are WAVE's); 0: none said.
    std::uint32_t mask() const;
    // An ambisonic field by what the container says (Opus mapping families 2 and 3, SA3D,
    // FFmpeg's ambisonic layouts), delivered as ambiX (ACN, SN3D) whatever it was stored as,
    // followed by nondiegetic() channels of head-locked stereo; 0: no field said.
    int ambisonicorder() const;
    int nondiegetic() const;
    // "Opus in WebM", "FLAC", "AAC in MP4": what the format line names.
    const std::string& describe() const;

    // Up to count frames from the position; fewer at the end (failed() says whether decoding
    // failed there). A field's head-locked pair goes to headlocked when it is given
    // (nondiegetic() a frame), else nowhere.
    int read(float* out, int count, float* headlocked = nullptr);
    // To a frame (clamped to the end): true, or false with the position where it was.
    bool seek(std::int64_t frame);
    std::int64_t position() const;
    bool failed() const;
    // The file the source was opened from (none for memory): for sndsamefile.
    bool samefile(const char* path) const;

  private:
    struct Impl;
    explicit AvSource(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};
