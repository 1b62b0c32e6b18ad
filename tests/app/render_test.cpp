// kelvaton --render, from the command line as a user types it: the file as the chain delivers it,
// written by our library; the turned ambiX a plane wave turned; what cannot be rendered refused
// with the input untouched and no partial file left.
#include "capsules.h"
#include "command.h"
#include "field/adm.h"
#include "field/chain.h"
#include "field/design.h"
#include "field/rotation.h"
#include "fixtures.h"
#include "readback.h"
#include "snd/snd.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace fx;

namespace {

Outcome run(const std::string& arguments) {
    return runcommand(std::string("'") + KELVATON_BINARY + "' " + arguments, true);
}

// First-order FuMa noise from azimuth 50, elevation 0: frames x 4.
std::vector<float> source(int frames) {
    std::vector<float> v;
    std::uint32_t x = 9;
    const double a = 50 * M_PI / 180;
    for (int i = 0; i < frames; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        const double s = double(std::int32_t(x)) / 2147483648.0 * 0.3;
        for (double c : {s / std::sqrt(2.0), s * std::cos(a), s * std::sin(a), 0.0})
            v.push_back(float(c));
    }
    return v;
}

Bytes ambfile(const std::vector<float>& samples) {
    Bytes data;
    for (float v : samples) data.f32le(v);
    return riff({chunk("fmt ", fmtextbody(4, 48000, 32, 32, 0, guid_bfloat)), chunk("data", data)});
}

// What the chain delivers for the file's frames [start, start + count).
std::vector<float> delivered(field::ChainSetup setup, const std::vector<float>& in, int start,
                             int count) {
    field::Chain chain;
    std::string why;
    EXPECT_TRUE(chain.configure(setup, &why)) << why;
    std::vector<float> out, block(std::size_t(field::Chain::block) * 16);
    for (int at = start; at < start + count; at += field::Chain::block) {
        const int n = std::min(field::Chain::block, start + count - at);
        chain.process(in.data() + std::size_t(at) * 4, n, block.data());
        out.insert(out.end(), block.begin(), block.begin() + n * chain.outputs());
    }
    return out;
}

double largestdifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return INFINITY;
    double d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(double(a[i]) - b[i]));
    return d;
}

} // namespace

// Headphones, the square, a preset's speakers: the file written is what the chain delivers, from
// --start for --length, with the channels and mask of its kind.
TEST(RenderCommand, WritesWhatPlaybackDelivers) {
    TempDir dir;
    const int rate = 48000, frames = rate * 3;
    const std::vector<float> in = source(frames);
    const std::string amb = dir.write("in.amb", ambfile(in));
    const std::string preset = "/usr/share/ambdec/presets/hexagon-1h0v.ambdec";
    struct Case {
        const char* name;
        std::string words;
        field::Delivery delivery;
        int channels, mask;
    } cases[] = {
        {"headphones", "--render binaural", field::Delivery::headphones, 2, 0x3},
        {"the square", "--render speakers", field::Delivery::square, 4, 0x33},
        {"a hexagon preset", "--render speakers --ambdec " + preset, field::Delivery::preset, 6, 0},
        {"a design for 0+5+0", "--render speakers --layout 0+5+0", field::Delivery::preset, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool designed = c.words.find("--layout") != std::string::npos;
        if (c.delivery == field::Delivery::preset && !designed && !std::filesystem::exists(preset))
            continue; // no Debian ambdec presets here
        const std::string out = dir.file(std::string(c.name) + ".wav");
        const Outcome r =
            run(c.words + " --start 0.5 --length 2 --out '" + out + "' '" + amb + "'");
        ASSERT_EQ(r.status, 0) << r.out;
        int channels = 0;
        const std::vector<float> written = readback(out, &channels);
        ASSERT_EQ(channels, c.channels);
        const int fd = sndopenfile(out.c_str(), 0, 0);
        EXPECT_EQ(sndgetchanmask(fd), c.mask);
        sndclosefile(fd);
        field::ChainSetup setup =
            field::setupfor(4, rate, sndchanbformat, 0, false, false, nullptr);
        setup.delivery = c.delivery;
        std::string why;
        if (designed) {
            field::SpeakerLayout layout;
            field::DecoderDesign design;
            ASSERT_TRUE(field::standardlayout("0+5+0", &layout));
            ASSERT_TRUE(field::designdecoder(layout, 1, {}, &design, &why)) << why;
            setup.preset = design.preset;
        } else if (c.delivery == field::Delivery::preset) {
            ASSERT_TRUE(field::loadambdec(preset, &setup.preset, &why)) << why;
        }
        EXPECT_LT(largestdifference(written, delivered(setup, in, rate / 2, 2 * rate)), 1e-6);
    }
}

// Turned ambiX: a FuMa source at azimuth 50 turned by a yaw of 40 is written as ambiX (ACN, SN3D)
// of a source at azimuth 90: Y carries W's signal, X nothing.
TEST(RenderCommand, TurnedAmbixIsTheTurnedField) {
    TempDir dir;
    const std::vector<float> in = source(48000);
    const std::string amb = dir.write("in.amb", ambfile(in));
    const std::string out = dir.file("turned.wav");
    const Outcome r = run("--render ambix --rotate 40 --out '" + out + "' '" + amb + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    int channels = 0;
    const std::vector<float> written = readback(out, &channels);
    ASSERT_EQ(channels, 4);
    ASSERT_EQ(written.size(), in.size());
    double w = 0, y = 0, z = 0, x = 0;
    // Past the first period, where the rotation may still be on its way from straight ahead.
    for (std::size_t i = 4 * 4096; i < written.size(); i += 4) {
        w += double(written[i]) * written[i];
        y += double(written[i + 1]) * written[i + 1];
        z += double(written[i + 2]) * written[i + 2];
        x += double(written[i + 3]) * written[i + 3];
    }
    EXPECT_NEAR(y / w, 1.0, 1e-4); // SN3D: a plane wave's first order equals W
    EXPECT_LT(x / w, 1e-8);
    EXPECT_LT(z / w, 1e-8);
    // SN3D's W is FuMa's W times the square root of two.
    EXPECT_NEAR(written[4 * 5000], in[4 * 5000] * std::sqrt(2.0f), 1e-6);

    // As BW64 it carries the ADM of its HOA pack, which reads back as what it is.
    const std::string bw64 = dir.file("turned-bw64.wav");
    ASSERT_EQ(run("--render ambix --bw64 --rotate 40 --out '" + bw64 + "' '" + amb + "'").status,
              0);
    const int fd = sndopenfile(bw64.c_str(), 0, 0);
    field::AdmHoa hoa;
    std::string why;
    EXPECT_TRUE(field::admhoaof(fd, 4, &hoa, &why)) << why;
    EXPECT_EQ(hoa.order, 1);
    EXPECT_TRUE(hoa.identity());
    sndclosefile(fd);
    int again = 0;
    EXPECT_EQ(readback(bw64, &again), written);
}

// A tetrahedral microphone's capsules (their model: a plane wave of noise to 3 kHz from azimuth
// 120, elevation 30) rendered to ambiX by --aformat, designed from the radius or by a calibration
// file of the plain matrix: the field's active intensity points at the source and its W lines up
// with the wave at the centre frame for frame (the correction's delay taken back); its loudness
// is measured as it plays. What does not do is said.
TEST(RenderCommand, AnAFormatFileRendersAsTheFieldItMakes) {
    TempDir dir;
    constexpr int rate = 48000;
    std::vector<Complex> wave = noise(5, rate);
    std::fill(wave.begin() + 3000, wave.end(), 0.0); // 1 Hz a bin
    const auto d = towards(120, 30);
    const std::vector<float> heard = capsules(field::tetrahedron(0.0147), {d}, {wave}, rate);
    Bytes data;
    for (float v : heard) data.f32le(v);
    const std::string in = dir.write(
        "capsules.wav", riff({chunk("fmt ", fmtbody(3, 4, rate, 32)), chunk("data", data)}));
    const field::ArrayFilters plain = field::plainmatrix(field::tetrahedron(0.0147), rate);
    Bytes taps;
    for (float v : plain.h) taps.f32le(v);
    const std::string calibration = dir.write(
        "plain.wav", riff({chunk("fmt ", fmtbody(3, 16, rate, 32)), chunk("data", taps)}));
    for (const std::string& value : {std::string("tetra:14.7"), calibration}) {
        const std::string out = dir.file("field.wav");
        const Outcome r =
            run("--render ambix --aformat '" + value + "' --out '" + out + "' '" + in + "'");
        ASSERT_EQ(r.status, 0) << r.out;
        int channels = 0;
        const std::vector<float> written = readback(out, &channels);
        ASSERT_EQ(channels, 4);
        ASSERT_EQ(written.size(), heard.size());
        double i[3] = {0, 0, 0}; // X, Y, Z
        for (std::size_t f = 0; f < written.size(); f += 4) {
            i[0] += double(written[f]) * written[f + 3];
            i[1] += double(written[f]) * written[f + 1];
            i[2] += double(written[f]) * written[f + 2];
        }
        const double length = std::sqrt(i[0] * i[0] + i[1] * i[1] + i[2] * i[2]);
        const double off =
            std::acos((i[0] * d[0] + i[1] * d[1] + i[2] * d[2]) / length) * 180 / M_PI;
        EXPECT_LT(off, 3.0) << value;
        // Frame for frame with the sound at the centre: the designed W best matches the plane
        // wave unmoved (the plain matrix's leads it by a fraction of a frame, as spaced capsules
        // facing outwards do).
        if (value != "tetra:14.7") continue;
        const std::vector<double> centre = totime(wave);
        int best = 99;
        double most = 0;
        for (int lag = -40; lag <= 40; ++lag) {
            double sum = 0;
            for (std::size_t f = 100; f + 100 < centre.size(); ++f)
                sum += double(written[(f + std::size_t(lag)) * 4]) * centre[f];
            if (sum > most) most = sum, best = lag;
        }
        EXPECT_EQ(best, 0) << value;
    }
    const Outcome loud = run("--loudness --aformat tetra:14.7 '" + in + "'");
    EXPECT_EQ(loud.status, 0) << loud.out;
    EXPECT_NE(loud.out.find("W alone: "), std::string::npos) << loud.out;

    const std::string stereo =
        dir.write("stereo.wav",
                  riff({chunk("fmt ", fmtbody(3, 2, rate, 32)), chunk("data", Bytes().zeros(64))}));
    const struct {
        std::string words;
        const char* says;
    } bad[] = {
        {"--aformat tetra:0 '" + in + "'", "not tetra:R (R the capsules' radius in mm, 1 to 100)"},
        {"--aformat '" + dir.file("none.wav") + "' '" + in + "'", "none.wav: No such file"},
        {"--aformat '" + in + "' '" + in + "'", "a calibration has 16 channels"},
        {"--aformat tetra:14.7 '" + stereo + "'",
         "A-format is a plain four-channel file; this one has 2 channels"},
    };
    for (const auto& b : bad) {
        const Outcome r = run("--render ambix --out '" + dir.file("o.wav") + "' " + b.words);
        EXPECT_EQ(r.status, 1) << b.words << "\n" << r.out;
        EXPECT_NE(r.out.find(b.says), std::string::npos) << b.words << "\n" << r.out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("o.wav")));
}

// To a 4+7+0 design: its LFE output stays silent unless --sub-crossover sends it the speakers'
// bass; --nfc changes the feeds; a 5.1 file's LFE reaches a rig's subwoofer at +10 dB; a crossover
// out of range is said.
TEST(RenderCommand, SubwoofersAndNearFieldOnTheCommandLine) {
    TempDir dir;
    const std::string amb = dir.write("in.amb", ambfile(source(48000)));
    auto render = [&](const std::string& options) {
        const std::string out = dir.file("feeds.wav");
        const Outcome r = run("--render speakers --layout 4+7+0 " + options + " --out '" + out +
                              "' '" + amb + "'");
        EXPECT_EQ(r.status, 0) << options << "\n" << r.out;
        int channels = 0;
        std::vector<float> feeds = readback(out, &channels);
        EXPECT_EQ(channels, 12) << options;
        return feeds;
    };
    auto lfe = [](const std::vector<float>& feeds) {
        double e = 0;
        for (std::size_t i = 3; i < feeds.size(); i += 12) e += double(feeds[i]) * feeds[i];
        return e;
    };
    const std::vector<float> plain = render(""), managed = render("--sub-crossover 80"),
                             near = render("--nfc");
    EXPECT_EQ(lfe(plain), 0.0);
    EXPECT_GT(lfe(managed), 0.0);
    EXPECT_EQ(lfe(near), 0.0);
    EXPECT_GT(largestdifference(plain, near), 1e-3);
    EXPECT_EQ(plain.size(), near.size());
    // A 5.1 file (only its LFE sounding) to the 0+5+0 rig: the LFE at the subwoofer at +10 dB.
    Bytes lfeonly;
    std::vector<float> wanted;
    std::uint32_t x = 3;
    for (int f = 0; f < 4800; ++f)
        for (int c = 0; c < 6; ++c) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            const float v = c == 3 ? float(std::int32_t(x)) / 2147483648.0f * 0.1f : 0.0f;
            lfeonly.f32le(v);
            if (c == 3) wanted.push_back(v * std::sqrt(10.0f));
        }
    const std::string surround =
        dir.write("lfe.wav", riff({chunk("fmt ", fmtextbody(6, 48000, 32, 32, 0x3F, guid_float)),
                                   chunk("data", lfeonly)}));
    const std::string routed = dir.file("routed.wav");
    const Outcome r = run("--render speakers --layout 0+5+0 --sub-crossover 80 --out '" + routed +
                          "' '" + surround + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    int outs = 0;
    const std::vector<float> feeds = readback(routed, &outs);
    ASSERT_EQ(outs, 6);
    ASSERT_EQ(feeds.size(), wanted.size() * 6);
    for (std::size_t f = 0; f < wanted.size(); ++f) {
        EXPECT_NEAR(feeds[f * 6 + 3], wanted[f], 1e-6) << f;
        for (int s : {0, 1, 2, 4, 5}) EXPECT_EQ(feeds[f * 6 + std::size_t(s)], 0.0f) << f;
    }
    for (const char* hz : {"10", "301", "eighty"}) {
        const Outcome r = run(std::string("--render speakers --layout 4+7+0 --sub-crossover ") +
                              hz + " --out '" + dir.file("x.wav") + "' '" + amb + "'");
        EXPECT_EQ(r.status, 2) << hz;
        EXPECT_NE(r.out.find("--sub-crossover needs a frequency in Hz, 20 to 300"),
                  std::string::npos)
            << r.out;
    }
}

// No output, standard output, a kind that does not exist, a file that is not B-format, the input
// itself as the output, a folder that is not there: each refused with its reason, the input
// unchanged and nothing left behind.
TEST(RenderCommand, FailuresAreSaid) {
    TempDir dir;
    const std::string amb = dir.write("in.amb", ambfile(source(4800)));
    const auto before = readall(amb);
    Bytes stereo;
    for (int i = 0; i < 960; ++i) stereo.le16(std::uint16_t(i));
    const std::string plain = dir.write(
        "plain.wav", riff({chunk("fmt ", fmtbody(1, 2, 48000, 16)), chunk("data", stereo)}));
    const struct {
        std::string words;
        int status;
        const char* says;
    } cases[] = {
        {"--render binaural '" + amb + "'", 2, "--render needs --out FILE"},
        {"--render binaural --out - '" + amb + "'", 2, "not to standard output"},
        {"--render sideways --out x.wav '" + amb + "'", 2,
         "--render needs binaural, speakers or ambix"},
        {"--render binaural --out '" + dir.file("o.wav") + "' '" + plain + "'", 1, "not B-format"},
        {"--render speakers --out '" + dir.file("o.wav") + "' --ambix '" + dir.file("none.wav") +
             "'",
         1, "none.wav"},
        {"--render ambix --out '" + amb + "' '" + amb + "'", 1, "would overwrite the file"},
        {"--render ambix --out '" + dir.file("no/such/o.wav") + "' '" + amb + "'", 1,
         "cannot write"},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.words);
        EXPECT_EQ(r.status, c.status) << c.words << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.words << "\n" << r.out;
    }
    EXPECT_EQ(readall(amb), before);
    EXPECT_FALSE(std::filesystem::exists(dir.file("o.wav")));
}

// No render destroys a file: an --out that is not a soundfile's name, the input itself by a
// shortcut or by a descriptor it is open as, a start past the end, a render stopped by SIGTERM
// over an existing file. Each fails or stops with the file of that name as it was, the input
// untouched, and nothing unfinished left beside them.
TEST(RenderCommand, NeverDestroysAFile) {
    TempDir dir;
    const std::string amb = dir.write("real.amb", ambfile(source(4800)));
    const auto before = readall(amb);
    dir.write("via.amb.lnk", shelllink(amb, "", ""));
    const std::string via = dir.file("via.amb");
    const struct {
        std::string out, words, in, says;
    } cases[] = {
        {"mix", "binaural", amb, "unknown sound file type"},
        {"take.wave", "binaural", amb, "unknown sound file type"},
        {"final.mp3", "speakers", amb, "unknown sound file type"},
        {"my.sofa", "binaural", amb, "unknown sound file type"},
        {"room.ambdec", "speakers", amb, "unknown sound file type"},
        {"quad.json", "ambix", amb, "unknown sound file type"},
        {"/proc/self/fd/3", "ambix", amb, ""},
        {"/proc/self/fd/4", "ambix", amb, ""},
        {"/proc/self/fd/5", "ambix", amb, ""},
        {amb, "ambix", via, "would overwrite the file"},
        {"late.wav", "ambix --start 1", amb, "the start is past the end of the file (4800 frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        const bool named = c.out[0] != '/';
        const bool kept = named && c.out != "late.wav";
        const std::string out = named ? dir.file(c.out) : c.out;
        if (kept) dir.write(c.out, Bytes().text("keep me"));
        const Outcome r = run("--render " + c.words + " --out '" + out + "' '" + c.in + "'");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        if (kept) {
            EXPECT_EQ(readall(out), readall(dir.write("kept", Bytes().text("keep me"))));
        }
        EXPECT_EQ(readall(amb), before);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("late.wav")));

    // Stopped by SIGTERM while writing over an existing file: that file stays as it was.
    const std::string longer = dir.write("long.amb", ambfile(source(48000 * 30)));
    const std::string out = dir.write("out.wav", Bytes().text("the last good take"));
    const auto old = readall(out);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(KELVATON_BINARY, "kelvaton", "--render", "binaural", "--out", out.c_str(),
                longer.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    auto writing = [&] {
        for (const auto& e : std::filesystem::directory_iterator(dir.file("")))
            if (e.path().filename().string().rfind(".kelvaton-", 0) == 0) return true;
        return false;
    };
    for (int i = 0; i < 20000 && !writing(); ++i) ::usleep(500);
    EXPECT_TRUE(writing());
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(readall(out), old);
    EXPECT_FALSE(writing());
}

// A head-related design is kept in the user's cache between runs: the next run's render is the
// same to the sample; a kept file cut short, or of another design, is not used (made again and
// kept anew), and the render is still the same.
TEST(RenderCommand, DesignsKeptBetweenRunsRenderTheSame) {
    TempDir dir;
    const std::string in = dir.write("in.amb", ambfile(source(48000)));
    const std::string cache = dir.file("cache");
    auto render = [&](const std::string& out) {
        const Outcome r = runcommand("XDG_CACHE_HOME='" + cache + "' '" + KELVATON_BINARY +
                                         "' --render binaural --out '" + out + "' '" + in + "'",
                                     true);
        EXPECT_EQ(r.status, 0) << r.out;
        int channels = 0;
        return readback(out, &channels);
    };
    const std::vector<float> first = render(dir.file("first.wav"));
    ASSERT_FALSE(first.empty());
    std::vector<std::filesystem::path> kept;
    for (const auto& e : std::filesystem::directory_iterator(cache + "/kelvaton/designs"))
        kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    const auto size = std::filesystem::file_size(kept[0]);
    EXPECT_TRUE(render(dir.file("again.wav")) == first);
    std::filesystem::resize_file(kept[0], size / 2);
    EXPECT_TRUE(render(dir.file("cut.wav")) == first);
    EXPECT_EQ(std::filesystem::file_size(kept[0]), size); // made again, kept whole
    {
        std::fstream f(kept[0], std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(40); // within what it says it is of
        f.put('#');
    }
    EXPECT_TRUE(render(dir.file("other.wav")) == first);
}

// --write-ambdec: the design for a layout written as a preset that reads back as designed, its
// quality said; for a file, at the file's order; what cannot be designed or written refused.
TEST(DesignCommand, WritesThePresetAndSaysItsQuality) {
    TempDir dir;
    const std::string out = dir.file("rig.ambdec");
    Outcome r = run("--layout 4+7+0 --write-ambdec '" + out + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("AllRAD for 4+7+0, order 3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("above the horizon: energy within"), std::string::npos) << r.out;
    field::AmbdecPreset back;
    std::string why;
    ASSERT_TRUE(field::loadambdec(out, &back, &why)) << why;
    EXPECT_EQ(back.order(), 3);
    EXPECT_EQ(back.speakers.size(), 12u);

    // A first-order file: a first-order design, by the method asked.
    const std::string amb = dir.write("in.amb", ambfile(source(480)));
    r = run("--layout 4+7+0 --design sad --write-ambdec '" + out + "' '" + amb + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("SAD for 4+7+0, order 1"), std::string::npos) << r.out;

    const struct {
        std::string words;
        int status;
        const char* says;
    } cases[] = {
        {"--write-ambdec '" + out + "'", 2, "--write-ambdec needs --layout"},
        {"--layout 7+7+7 --write-ambdec '" + out + "'", 1, "nor a standard layout"},
        {"--layout 4+7+0 --design best --write-ambdec '" + out + "'", 2,
         "--design needs allrad, allrad-spread, epad or sad"},
        {"--layout 4+7+0 --write-ambdec '" + dir.file("no/such.ambdec") + "'", 1, "cannot write"},
    };
    for (const auto& c : cases) {
        r = run(c.words);
        EXPECT_EQ(r.status, c.status) << c.words << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.words << "\n" << r.out;
    }
}
