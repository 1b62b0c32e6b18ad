// New soundfiles: made by our library and read back by ours, libsndfile, SoX and FFmpeg; a writer
// killed on the way; the promotion to RF64 in place; what cannot be made.
#include "sfhelp.h"

#include "snd/sndint.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A deterministic signal of frames x channels in [-1.2, 1.2]: some samples beyond full scale,
// so that the integer files show their clipping.
std::vector<float> signal(int frames, int channels, int seed = 0) {
    std::vector<float> v(std::size_t(frames) * std::size_t(channels));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = float(1.2 * std::sin(0.001 * double(i + std::size_t(seed)) * double(1 + i % 7)));
    return v;
}

// What a file of the type holds for the signal: clipped to full scale unless float.
float expected(float v, int type) { return type == sftypefloat ? v : std::clamp(v, -1.0f, 1.0f); }

double tolerance(int type) {
    return type == sftype16 ? 1.5 / 32767 : type == sftype24 ? 1.5 / 8388607 : 0;
}

// The samples a command prints as raw 32-bit floats; empty when it fails.
std::vector<float> floatsfrom(const std::string& command) {
    std::vector<float> out;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    float buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, sizeof(float), 4096, p)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    if (::pclose(p) != 0) out.clear();
    return out;
}

std::string outputof(const std::string& command) {
    std::string out;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
    return out;
}

struct Case {
    const char* name;
    SfNewFile what;
    int sndformat;      // what sndreadheader says
    int channelformat;  // what sndgetchanformat says
    int sndfilesubtype; // libsndfile's
};

// clipped: the reader clips floats to full scale too (SoX holds samples as integers).
void expectsamples(const std::vector<float>& got, const std::vector<float>& written, int type,
                   double slack, const std::string& who, bool clipped = false) {
    ASSERT_EQ(got.size(), written.size()) << who;
    std::size_t bad = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (std::fabs(double(got[i]) - double(expected(written[i], clipped ? sftype24 : type))) >
            tolerance(type) + slack)
            ++bad;
    EXPECT_EQ(bad, 0u) << who;
}

} // namespace

// Every kind and sample type, read back by our reader (format, mask, B-format, peaks, samples)
// and by libsndfile, SoX and FFmpeg (channels, rate, samples).
TEST(Create, EveryReaderReadsWhatWasWritten) {
    const Case cases[] = {
        {"WAVE stereo 16-bit",
         {sfnewwave, 2, 44100, sftype16, 0, 0},
         sndformat16,
         sndchannone,
         SF_FORMAT_PCM_16},
        {"WAVE mono 24-bit",
         {sfnewwave, 1, 48000, sftype24, 0, 0},
         sndformat24,
         sndchannone,
         SF_FORMAT_PCM_24},
        {"WAVE stereo float",
         {sfnewwave, 2, 96000, sftypefloat, 0, 0},
         sndformatfloat,
         sndchannone,
         SF_FORMAT_FLOAT},
        {"extensible 5.1 24-bit",
         {sfnewwavex, 6, 48000, sftype24, 0x3F, 0},
         sndformat24,
         sndchan51,
         SF_FORMAT_PCM_24},
        {"B-format first order float",
         {sfnewamb, 4, 48000, sftypefloat, 0, 0},
         sndformatfloat,
         sndchanbformat,
         SF_FORMAT_FLOAT},
        {"B-format third order 16-bit",
         {sfnewamb, 16, 44100, sftype16, 0, 0},
         sndformat16,
         sndchanbformat,
         SF_FORMAT_PCM_16},
        {"ambiX second order 24-bit",
         {sfnewambix, 9, 48000, sftype24, 0, 0},
         sndformat24,
         sndchannomask,
         SF_FORMAT_PCM_24},
        {"WAVE 72 channels 24-bit", // wider than the peak scan's lanes
         {sfnewwave, 72, 48000, sftype24, 0, 0},
         sndformat24,
         sndchannone,
         SF_FORMAT_PCM_24},
        {"ambiX first order float, BW64",
         {sfnewambix, 4, 48000, sftypefloat, 0, 1},
         sndformatfloat,
         sndchannomask,
         SF_FORMAT_FLOAT},
    };
    const int frames = 3000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx::TempDir dir;
        const std::string path = dir.file(c.what.kind == sfnewamb ? "t.amb" : "t.wav");
        const std::vector<float> written = signal(frames, c.what.channels);
        const int fd = sndcreatefile(path.c_str(), &c.what);
        ASSERT_GE(fd, 0) << fx::err();
        // In uneven pieces, as a renderer's blocks come.
        for (int at = 0, piece = 700; at < frames; at += piece) {
            const int n = std::min(piece, frames - at) * c.what.channels;
            ASSERT_EQ(sndwritefloats(
                          written.data() + std::size_t(at) * std::size_t(c.what.channels), n, fd),
                      n)
                << fx::err();
        }
        ASSERT_EQ(sndclosefile(fd), 0) << fx::err();

        // Ours.
        const int in = sndopenfile(path.c_str(), 0, 0);
        ASSERT_GE(in, 0) << fx::err();
        SndProps props{};
        ASSERT_EQ(sndreadheader(in, &props), 1) << sndhdrerrtext.load();
        EXPECT_EQ(props.channels, c.what.channels);
        EXPECT_EQ(props.samplerate, c.what.samplerate);
        EXPECT_EQ(props.sampleformat, c.sndformat);
        EXPECT_EQ(props.channelformat, c.channelformat);
        if (c.what.sampletype == sftypefloat) { // the fact chunk counts the frames
            const SfFile* f = sfgetfile(sndgetfile(sndcheckfd(in))->sfd);
            std::FILE* raw = std::fopen(path.c_str(), "rb");
            unsigned char count[4] = {};
            ASSERT_EQ(std::fseek(raw, long(f->factpos), SEEK_SET), 0);
            EXPECT_EQ(std::fread(count, 1, 4, raw), 4u);
            std::fclose(raw);
            EXPECT_EQ(count[0] | count[1] << 8 | count[2] << 16 | count[3] << 24, frames);
        }
        if (c.what.kind == sfnewwavex) {
            EXPECT_EQ(sndgetchanmask(in), int(c.what.chanmask));
        }
        std::vector<float> ours(written.size());
        EXPECT_EQ(sndreadfloats(ours.data(), int(ours.size()), in, 0), int(ours.size()));
        expectsamples(ours, written, c.what.sampletype, 0, "ours");
        std::vector<PeakEntry> peaks(std::size_t(c.what.channels));
        std::uint32_t stamp = 0;
        ASSERT_EQ(sndreadpeaks(in, c.what.channels, peaks.data(), &stamp), 1);
        EXPECT_GT(stamp, 0u);
        for (int ch = 0; ch < c.what.channels; ++ch) {
            float top = 0;
            std::uint32_t at = 0;
            for (int i = 0; i < frames; ++i) {
                const float v = std::fabs(ours[std::size_t(i * c.what.channels + ch)]);
                if (v > top) top = v, at = std::uint32_t(i);
            }
            EXPECT_NEAR(peaks[std::size_t(ch)].value, top, 1e-6) << "channel " << ch;
            EXPECT_EQ(peaks[std::size_t(ch)].position, at) << "channel " << ch;
        }
        sndclosefile(in);

        // libsndfile and SoX (Debian's libsndfile 1.2 and SoX 14.4 know no BW64).
        const std::string quoted = "'" + path + "'";
        if (!c.what.bw64) {
            SF_INFO info{};
            SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
            ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
            EXPECT_EQ(info.channels, c.what.channels);
            EXPECT_EQ(info.samplerate, c.what.samplerate);
            EXPECT_EQ(info.frames, frames);
            EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.sndfilesubtype);
            if (c.what.kind == sfnewamb) {
                EXPECT_EQ(sf_command(sf, SFC_WAVEX_GET_AMBISONIC, nullptr, 0),
                          SF_AMBISONIC_B_FORMAT);
            }
            std::vector<float> theirs(written.size());
            EXPECT_EQ(sf_readf_float(sf, theirs.data(), frames), frames);
            sf_close(sf);
            // libsndfile scales integers by 2^(bits-1), ours by 2^(bits-1) - 1.
            expectsamples(theirs, written, c.what.sampletype, 1.0 / 32767, "libsndfile");
            EXPECT_EQ(outputof("sox --i -c " + quoted + " 2>/dev/null"),
                      std::to_string(c.what.channels) + "\n");
            EXPECT_EQ(outputof("sox --i -r " + quoted + " 2>/dev/null"),
                      std::to_string(c.what.samplerate) + "\n");
            expectsamples(
                floatsfrom("sox -V1 " + quoted + " -t raw -e floating-point -b 32 - 2>/dev/null"),
                written, c.what.sampletype, 1.0 / 32767, "SoX", true);
        }
        // FFmpeg (which takes at most 64 channels).
        if (c.what.channels > 64) continue;
        EXPECT_EQ(
            outputof("ffprobe -v error -show_entries stream=channels,sample_rate -of csv=p=0 " +
                     quoted + " 2>&1"),
            std::to_string(c.what.samplerate) + "," + std::to_string(c.what.channels) + "\n");
        expectsamples(floatsfrom("ffmpeg -v error -i " + quoted + " -f f32le - 2>/dev/null"),
                      written, c.what.sampletype, 1.0 / 32767, "FFmpeg");
    }
}

// A writer killed part of the way leaves a file that opens with every frame it had written when
// the header was last brought in line (here every 20 ms), all of them intact.
TEST(Create, AKilledWriterLeavesWhatWasUpdated) {
    fx::TempDir dir;
    const std::string path = dir.file("killed.wav");
    const int channels = 2;
    const std::vector<float> pattern = signal(1 << 20, channels, 7);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        sfupdatems = 20;
        const SfNewFile what{sfnewwave, channels, 48000, sftype24, 0, 0};
        const int fd = sndcreatefile(path.c_str(), &what);
        if (fd < 0) ::_exit(1);
        std::int64_t updated = -1;
        for (std::size_t at = 0;; at = (at + 512 * channels) % pattern.size()) {
            if (sndwritefloats(pattern.data() + at, 512 * channels, fd) < 0) ::_exit(1);
            // The frames the header now gives, each time it changed.
            const SfFile* f = sfgetfile(sndgetfile(sndcheckfd(fd))->sfd);
            if (f->updatedat != updated) {
                updated = f->updatedat;
                const std::int64_t frames = f->datasize / f->blockalign;
                if (::write(report[1], &frames, sizeof frames) != sizeof frames) ::_exit(1);
            }
            ::usleep(200);
        }
    }
    ::close(report[1]);
    std::int64_t last = 0, reports = 0, frames;
    while (reports < 6 && ::read(report[0], &frames, sizeof frames) == sizeof frames) {
        last = frames;
        ++reports;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(report[0]);
    ASSERT_EQ(reports, 6);
    ASSERT_GT(last, 0);

    const int in = sndopenfile(path.c_str(), 0, 0);
    ASSERT_GE(in, 0) << fx::err();
    const std::int64_t held = sndgetsize64(in) / channels;
    EXPECT_GE(held, last);
    std::vector<float> got(std::size_t(held) * channels);
    ASSERT_EQ(sndreadfloats(got.data(), int(got.size()), in, 0), int(got.size()));
    sndclosefile(in);
    std::size_t bad = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (std::fabs(got[i] - std::clamp(pattern[i % pattern.size()], -1.0f, 1.0f)) >
            1.5 / 8388607)
            ++bad;
    EXPECT_EQ(bad, 0u);
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    EXPECT_GE(info.frames, last);
    sf_close(sf);
}

// Past what a RIFF size field holds (lowered here from 4 GiB) the file becomes RF64 where it
// stands: its JUNK chunk turns into ds64, the data does not move, and every reader gets it all.
TEST(Create, GrowsIntoRF64InPlace) {
    fx::TempDir dir;
    const std::string path = dir.file("long.wav");
    const std::int64_t most = sfriffmost;
    sfriffmost = 100000;
    const int channels = 3;
    const SfNewFile what{sfnewwave, channels, 48000, sftype16, 0, 0};
    const int fd = sndcreatefile(path.c_str(), &what);
    ASSERT_GE(fd, 0) << fx::err();
    const SfFile* f = sfgetfile(sndgetfile(sndcheckfd(fd))->sfd);
    const std::int64_t dataoffset = f->dataoffset;
    const std::vector<float> written = signal(30000, channels); // 180000 bytes
    for (std::size_t at = 0; at < written.size(); at += 3000)
        ASSERT_EQ(sndwritefloats(written.data() + at, 3000, fd), 3000) << fx::err();
    EXPECT_EQ(f->container, SfContainer::rf64);
    EXPECT_EQ(sndclosefile(fd), 0) << fx::err();
    sfriffmost = most;

    std::FILE* raw = std::fopen(path.c_str(), "rb");
    ASSERT_NE(raw, nullptr);
    unsigned char head[48];
    ASSERT_EQ(std::fread(head, 1, sizeof head, raw), sizeof head);
    std::fclose(raw);
    EXPECT_EQ(std::memcmp(head, "RF64\xff\xff\xff\xffWAVEds64", 16), 0);
    std::uint64_t datasize;
    std::memcpy(&datasize, head + 28, 8);
    EXPECT_EQ(datasize, 180000u);

    const int in = sndopenfile(path.c_str(), 0, 0);
    ASSERT_GE(in, 0) << fx::err();
    EXPECT_EQ(sfgetfile(sndgetfile(sndcheckfd(in))->sfd)->dataoffset, dataoffset);
    std::vector<float> ours(written.size());
    EXPECT_EQ(sndreadfloats(ours.data(), int(ours.size()), in, 0), int(ours.size()));
    sndclosefile(in);
    expectsamples(ours, written, sftype16, 0, "ours");

    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    EXPECT_EQ(info.frames, 30000);
    std::vector<float> theirs(written.size());
    EXPECT_EQ(sf_readf_float(sf, theirs.data(), 30000), 30000);
    sf_close(sf);
    expectsamples(theirs, written, sftype16, 1.0 / 32767, "libsndfile");
}

// A writer killed just after its file became RF64 (no timed update since) leaves a file whose
// ds64 holds the sizes of the data written before that step: it reads as those frames, not 0.
TEST(Create, KilledJustAfterBecomingRF64ReadsWhatWasWritten) {
    fx::TempDir dir;
    const std::string path = dir.file("long.wav"), killed = dir.file("killed.wav");
    const std::int64_t most = sfriffmost;
    sfriffmost = 100000;
    const int channels = 2;
    const SfNewFile what{sfnewwave, channels, 48000, sftype16, 0, 0};
    const int fd = sndcreatefile(path.c_str(), &what);
    ASSERT_GE(fd, 0) << fx::err();
    const SfFile* f = sfgetfile(sndgetfile(sndcheckfd(fd))->sfd);
    const std::vector<float> written = signal(30000, channels);
    std::int64_t before = 0; // frames written before the step to RF64
    for (std::size_t at = 0; f->container == SfContainer::riff; at += 2000) {
        ASSERT_LT(at, written.size());
        before = f->datasize / f->blockalign;
        ASSERT_EQ(sndwritefloats(written.data() + at, 2000, fd), 2000) << fx::err();
    }
    std::filesystem::copy_file(path, killed); // the file as a kill now would leave it
    EXPECT_EQ(sndclosefile(fd), 0) << fx::err();
    sfriffmost = most;
    ASSERT_GT(before, 0);

    const int in = sndopenfile(killed.c_str(), 0, 0);
    ASSERT_GE(in, 0) << fx::err();
    EXPECT_EQ(sndgetsize64(in), before * channels);
    sndclosefile(in);
    SF_INFO info{};
    SNDFILE* sf = sf_open(killed.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, before);
    sf_close(sf);
}

// What cannot be made or written is refused with its reason, and nothing is left open.
TEST(Create, RefusalsSayWhy) {
    fx::TempDir dir;
    const std::string path = dir.file("t.wav");
    const struct {
        SfNewFile what;
        const char* why;
    } refused[] = {
        {{sfnewwave, 0, 48000, sftype16, 0, 0},
         "can't create soundfile - channel count out of range"},
        {{sfnewwave, 2, 0, sftype16, 0, 0}, "can't create soundfile - bad sample rate"},
        {{sfnewwave, 2, 48000, sftype32, 0, 0},
         "can't create soundfile - sample type not 16-bit, 24-bit or float"},
        {{sfnewwave, 20000, 48000, sftypefloat, 0, 0},
         "can't create soundfile - channel count out of range"},
        {{sfnewamb, 2, 48000, sftype16, 0, 0},
         "can't create soundfile - B-format takes 3 to 16 channels"},
        {{sfnewambix, 5, 48000, sftype16, 0, 0},
         "can't create soundfile - ambiX takes (N+1)^2 channels for orders 1 to 7"},
        {{sfnewambix, 81, 48000, sftype16, 0, 0},
         "can't create soundfile - ambiX takes (N+1)^2 channels for orders 1 to 7"},
        {{7, 2, 48000, sftype16, 0, 0}, "can't create soundfile - unknown kind"},
    };
    for (const auto& r : refused) {
        sferrcode = 0;
        EXPECT_EQ(sfcreatefile(path.c_str(), &r.what), -1) << r.why;
        EXPECT_EQ(sferrcode.load(), sferrrefused) << r.why;
        EXPECT_EQ(fx::err(), r.why);
    }
    EXPECT_FALSE(std::filesystem::exists(path)); // nothing made for a refused description

    const SfNewFile stereo{sfnewwave, 2, 48000, sftype16, 0, 0};
    EXPECT_EQ(sfcreatefile(dir.file("no/such/folder.wav").c_str(), &stereo), -1);
    EXPECT_EQ(sferrcode.load(), sferrrejected);
    const std::string folder = dir.file("folder.wav");
    std::filesystem::create_directory(folder);
    EXPECT_EQ(sfcreatefile(folder.c_str(), &stereo), -1); // a folder is not emptied
    EXPECT_EQ(sferrcode.load(), sferrrejected);
    // A name no soundfile opens by is refused before the file of that name is touched.
    for (const char* name : {"mix", "take.wave", "final.mp3", "set.sofa"}) {
        const std::string there = dir.write(name, fx::Bytes().text("keep"));
        EXPECT_EQ(sfcreatefile(there.c_str(), &stereo), -1) << name;
        EXPECT_EQ(fx::err(), "unknown sound file type - extension not set") << name;
        EXPECT_EQ(fx::readall(there).size(), 4u) << name;
    }

    const int fd = sfcreatefile(path.c_str(), &stereo);
    ASSERT_GE(fd, 0) << fx::err();
    const unsigned char three[3] = {};
    EXPECT_EQ(sfappendsamples(fd, three, 3), -1); // not whole frames
    EXPECT_EQ(fx::err(), "append whole sample frames");
    EXPECT_EQ(sfclosefile(fd), 0);

    // A file that was opened, not made, is never grown.
    const int opened = sfopenfile(path.c_str(), 1);
    ASSERT_GE(opened, 0) << fx::err();
    const unsigned char frame[4] = {};
    EXPECT_EQ(sfappendsamples(opened, frame, 4), -1);
    EXPECT_EQ(fx::err(), "can only append to a file made by sfcreatefile");
    EXPECT_EQ(sfgetsize64(opened), 0);
    sfclosefile(opened);
    const int sndopened = sndopenfile(path.c_str(), 0, 1);
    const float one[2] = {};
    EXPECT_EQ(sndwritefloats(one, 2, sndopened), -1);
    EXPECT_EQ(sndwritefloats(one, 1, sndopened), -1);
    EXPECT_EQ(fx::err(), "write whole sample frames");
    sndclosefile(sndopened);
}

namespace {
// The samples of the data chunk of a file made by sfcreatefile, as whole numbers.
std::vector<std::int32_t> storedints(const std::string& path, int bytes) {
    const int fd = sndopenfile(path.c_str(), 0, 0);
    const SfFile* f = sfgetfile(sndgetfile(sndcheckfd(fd))->sfd);
    std::vector<unsigned char> raw(std::size_t(f->datasize));
    std::FILE* in = std::fopen(path.c_str(), "rb");
    std::fseek(in, long(f->dataoffset), SEEK_SET);
    raw.resize(std::fread(raw.data(), 1, raw.size(), in));
    std::fclose(in);
    sndclosefile(fd);
    std::vector<std::int32_t> v;
    for (std::size_t i = 0; i + std::size_t(bytes) <= raw.size(); i += std::size_t(bytes)) {
        std::uint32_t u = 0;
        for (int b = 0; b < bytes; ++b) u |= std::uint32_t(raw[i + std::size_t(b)]) << (8 * b);
        v.push_back(std::int32_t(u << (32 - 8 * bytes)) >> (32 - 8 * bytes));
    }
    return v;
}

std::vector<std::int32_t> writeints(const std::string& path, int type,
                                    const std::vector<float>& samples) {
    const SfNewFile what{sfnewwave, 1, 48000, type, 0, 0};
    const int fd = sndcreatefile(path.c_str(), &what);
    EXPECT_EQ(sndwritefloats(samples.data(), int(samples.size()), fd), int(samples.size()));
    EXPECT_EQ(sndclosefile(fd), 0);
    return storedints(path, type == sftype16 ? 2 : 3);
}
} // namespace

// The integer conversions exactly: halves away from 0, clipped, NaN as 0, in the vectorised
// body and the tail alike; and every value read from a file of the type writes back as itself.
TEST(Create, IntegerConversionsReverseTheReading) {
    fx::TempDir dir;
    const float nan = std::nanf(""), inf = INFINITY;
    const struct {
        float in;
        std::int32_t at16, at24;
    } table[] = {
        {0.0f, 0, 0},
        {0.5f / 32767, 1, 128},
        {-0.5f / 32767, -1, -128},
        {0.49f / 32767, 0, 125},
        {1.0f, 32767, 8388607},
        {-1.0f, -32767, -8388608}, // -8388607.996 in 24 bits
        {1.5f, 32767, 8388607},
        {-1.5f, -32768, -8388608},
        {nan, 0, 0},
        {inf, 32767, 8388607},
        {-inf, -32768, -8388608},
        {-0.0f, 0, 0},
    };
    // Twice over in 27 samples: each value both in a group of eight or four and in the tail.
    std::vector<float> in;
    for (int round = 0; round < 2; ++round)
        for (const auto& row : table) in.push_back(row.in);
    for (std::size_t k = 0; k < 3; ++k) in.push_back(table[k].in);
    const auto got16 = writeints(dir.file("t16.wav"), sftype16, in);
    const auto got24 = writeints(dir.file("t24.wav"), sftype24, in);
    ASSERT_EQ(got16.size(), in.size());
    ASSERT_EQ(got24.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto& row = table[i % std::size(table)];
        EXPECT_EQ(got16[i], row.at16) << "16-bit, sample " << i << ": " << row.in;
        EXPECT_EQ(got24[i], row.at24) << "24-bit, sample " << i << ": " << row.in;
    }

    // Every 16-bit value, and a spread of 24-bit ones with both ends, read and written back.
    for (const int type : {sftype16, sftype24}) {
        SCOPED_TRACE(type == sftype16 ? "16-bit" : "24-bit");
        std::vector<std::int32_t> values;
        if (type == sftype16)
            for (std::int32_t v = -32768; v <= 32767; ++v) values.push_back(v);
        else
            for (std::int32_t v = -8388608; v <= 8388607; v += 257) values.push_back(v);
        if (type == sftype24) values.push_back(8388607);
        const std::string first = dir.file("first.wav"), second = dir.file("second.wav");
        std::vector<float> asfloat(values.size());
        // Written as the reading side's floats would be: the value over full scale.
        const double scale = type == sftype16 ? 32767.0 : 2147483647.0 / 256.0;
        for (std::size_t i = 0; i < values.size(); ++i) asfloat[i] = float(values[i] / scale);
        ASSERT_EQ(writeints(first, type, asfloat), values);
        const int fd = sndopenfile(first.c_str(), 0, 0);
        std::vector<float> read(values.size());
        ASSERT_EQ(sndreadfloats(read.data(), int(read.size()), fd, 0), int(read.size()));
        sndclosefile(fd);
        EXPECT_EQ(writeints(second, type, read), values);
    }
}
