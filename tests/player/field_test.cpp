// The field as heard, recorded: turned by the scene and a head tracker, decoded to a preset's
// loudspeakers, on the devices listed, and drawn on the map.
#include "playwindow.h"

#include "adm.h"
#include "app/conventionrow.h"
#include "app/speakerrow.h"
#include "capsules.h"
#include "command.h"
#include "field/convention.h"
#include "field/finite.h"
#include "hrtfmetrics.h"

#include <cstring>

using namespace playtest;

namespace {
// First-order FuMa noise from one direction on the horizon (degrees, + to the left): the samples.
Bytes sourcesamples(double azimuth, int frames) {
    Bytes data;
    std::uint32_t x = 12345;
    const double a = azimuth * M_PI / 180;
    for (int i = 0; i < frames; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        const double s = double(static_cast<std::int32_t>(x) >> 20); // about +-2048
        for (double v : {s / std::sqrt(2.0), s * std::cos(a), s * std::sin(a), 0.0})
            data.le16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 4))));
    }
    return data;
}

// The same as a B-format file.
Bytes sourceat(double azimuth, int frames) {
    return riff({chunk("fmt ", fx::fmtextbody(4, 48000, 16, 16, 0, fx::guid_bpcm)),
                 chunk("data", sourcesamples(azimuth, frames))});
}

// Sends one OSC message to the window's head tracker on the loopback address.
void sendosc(int port, const char* path, std::initializer_list<float> values) {
    lo_message m = lo_message_new();
    for (float v : values) lo_message_add_float(m, v);
    std::size_t size = 0;
    void* bytes = lo_message_serialise(m, path, nullptr, &size);
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(s, bytes, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(s);
    std::free(bytes);
    lo_message_free(m);
}

// A UDP port no one holds now.
int freeport() {
    int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(probe);
    return ntohs(a.sin_port);
}
} // namespace

// On headphones, a source in front: turned by the scene rotation, by a head tracker's yaw (as
// yaw, pitch, roll and as a quaternion), and recentred. What the recording's ears say.
TEST_F(Playback, TheFieldTurnsWithTheSceneAndTheHead) {
    ASSERT_TRUE(serve(48000, 2));
    const std::string path = dir.write("front.amb", sourceat(0, 48000));
    const int port = freeport();
    const float h = float(std::sqrt(0.5));
    struct Case {
        const char* what;
        double yaw;                // the scene's
        const char* path;          // a message from the tracker, or none
        std::vector<float> values; // its values
        bool recentre;
        int side; // +1 heard on the left, -1 on the right, 0 in front
    } cases[] = {
        {"straight", 0, nullptr, {}, false, 0},
        {"--rotate 90", 90, nullptr, {}, false, +1},
        {"head yaw +90", 0, "/ypr", {90, 0, 0}, false, -1},
        {"head quaternion yaw +90", 0, "/quaternion", {h, 0, 0, h}, false, -1},
        {"head yaw +90, recentred", 0, "/ypr", {90, 0, 0}, true, 0},
    };
    for (const auto& c : cases) {
        TestWindow p;
        p.m_headphones->setChecked(true);
        p.start(QString::fromStdString(path));
        p.setrotation(c.yaw, 0, 0);
        if (c.path) {
            ASSERT_TRUE(p.listenosc(port, "127.0.0.1")) << p.boxes.join('|').toStdString();
            if (c.values.size() == 3)
                sendosc(port, c.path, {c.values[0], c.values[1], c.values[2]});
            else
                sendosc(port, c.path, {c.values[0], c.values[1], c.values[2], c.values[3]});
            ASSERT_TRUE(spin(2000, [&] { return p.playback().tracker().accepted == 1; })) << c.what;
            if (c.recentre)
                for (QPushButton* b : p.findChildren<QPushButton*>())
                    if (b->text() == "Recentre") b->click();
        }
        server->record();
        spin(1000);
        ASSERT_TRUE(playtoend(p)) << c.what << p.boxes.join('|').toStdString();
        spin(1500);
        const auto got = stretches(server->recorded(), 2, 48000);
        ASSERT_EQ(got.size(), 1u) << c.what;
        const fx::Ears ears = fx::earsof(got[0]);
        const double ild = fx::leveldifference(ears), lead = fx::leftleadms(ears, 48000);
        std::printf("%s: left %+.1f dB, leads by %+.2f ms\n", c.what, ild, lead);
        if (c.side == 0) {
            EXPECT_NEAR(ild, 0.0, 1.0) << c.what;
        } else {
            EXPECT_GE(c.side * ild, 5.0) << c.what;
            EXPECT_GT(c.side * lead, 0.0) << c.what;
        }
        EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
    }
}

// A headphone EQ, a mono FIR file at 44.1 kHz lifting the highs by 6 dB, changes what is
// recorded of each ear by its own response, third octave by third octave within 0.2 dB; a file
// that is not one is said before anything plays.
TEST_F(Playback, AHeadphoneEqShapesWhatIsHeard) {
    ASSERT_TRUE(serve(48000, 2));
    const std::string path = dir.write("front.amb", sourceat(30, 48000 * 2));
    const std::vector<float> shelf = fx::sixdbshelf();
    Bytes taps;
    for (float v : shelf) taps.f32le(v);
    const std::string eq = dir.write(
        "shelf.wav", riff({chunk("fmt ", fx::fmtbody(3, 1, 44100, 32)), chunk("data", taps)}));
    fx::Ears heard[2];
    for (int with = 0; with < 2; ++with) {
        TestWindow p;
        p.m_headphones->setChecked(true);
        p.choices().headphoneeq = with ? eq : std::string();
        p.start(QString::fromStdString(path));
        heard[with] = fx::earsof(recordtoend(p, 2));
        EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
    }
    const std::vector<double> want = fx::thirdoctaves(shelf, 44100);
    for (int ear = 0; ear < 2; ++ear) {
        const auto a = fx::thirdoctaves(ear ? heard[0].right : heard[0].left, 48000);
        const auto b = fx::thirdoctaves(ear ? heard[1].right : heard[1].left, 48000);
        for (std::size_t k = 0; k < a.size(); ++k)
            EXPECT_NEAR(b[k] - a[k], want[k], 0.2)
                << "ear " << ear << ", " << fx::bandcentre(k) << " Hz";
    }
    TestWindow p;
    p.m_headphones->setChecked(true);
    p.choices().headphoneeq = path + ".missing";
    p.start(QString::fromStdString(path));
    p.OnPlay();
    EXPECT_FALSE(p.playing());
    EXPECT_EQ(p.boxes,
              QStringList{"Kelvaton: Cannot load headphone EQ: " + QString::fromStdString(path) +
                          ".missing: No such file or directory"});
}

// Normalised playback: a tone measured at -30 LUFS played at -23 is recorded 7 dB louder (within
// 0.1 dB), the readout under the meters giving the loudness heard; a quiet file with one loud
// click is held by the true peak, the click recorded below -1 dBFS, and says so. Off, the bytes
// are the file's.
TEST_F(Playback, NormalisedPlaybackMeetsItsTargetBelowTheTruePeak) {
    ASSERT_TRUE(serve(48000, 2));
    auto stereo = [](const std::vector<float>& v) {
        Bytes data;
        for (float f : v) data.f32le(f);
        return riff({chunk("fmt ", fx::fmtbody(3, 2, 48000, 32)), chunk("data", data)});
    };
    std::vector<float> tone, clicky;
    std::uint32_t x = 9;
    for (int i = 0; i < 48000 * 3; ++i) {
        const float v = float(std::pow(10, -30 / 20.0) * std::sin(2 * M_PI * 1000.0 * i / 48000));
        tone.insert(tone.end(), {v, v});
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        const float n = i == 48000 ? 0.9f : float(std::int32_t(x)) / 2147483648.0f * 0.01f;
        clicky.insert(clicky.end(), {n, n});
    }
    const std::string tonefile = dir.write("tone.wav", stereo(tone));
    const std::string clickfile = dir.write("click.wav", stereo(clicky));
    auto rms = [](const std::vector<float>& v) {
        double e = 0;
        for (float f : v) e += double(f) * f;
        return 10 * std::log10(e / double(v.size()));
    };
    {
        TestWindow p;
        p.choices().normalize = {true, -23};
        p.start(QString::fromStdString(tonefile));
        p.show();
        server->record();
        spin(1000);
        p.OnPlay();
        // The scan of the whole file comes first, as a job; then it plays.
        ASSERT_TRUE(spin(20000, [&] { return p.playing(); })) << p.boxes.join('|').toStdString();
        spin(1500);
        // What is heard, under the meters: near -23 LUFS once a few seconds are in.
        EXPECT_TRUE(p.loudnessrow()->readout()->text().startsWith("Loudness: M "))
            << p.loudnessrow()->readout()->text().toStdString();
        ASSERT_TRUE(spin(30000, [&] { return !p.playing() && p.enabled(idplay); }));
        spin(1500);
        const auto got = stretches(server->recorded(), 2, 48000);
        ASSERT_EQ(got.size(), 1u);
        const session::Normalization& n = p.core().normalization();
        EXPECT_TRUE(n.on);
        EXPECT_FALSE(n.limited);
        EXPECT_NEAR(n.integrated, -30.0, 0.05);
        EXPECT_NEAR(rms(got[0]) - rms(tone), 7.0, 0.1);
        EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
    }
    {
        TestWindow p;
        p.choices().normalize = {true, -14};
        p.start(QString::fromStdString(clickfile));
        const std::vector<float> got = recordtoend(p, 2);
        ASSERT_FALSE(got.empty());
        const session::Normalization& n = p.core().normalization();
        EXPECT_TRUE(n.limited);
        EXPECT_NEAR(n.gain, -1.0 - n.truepeak, 1e-9);
        float peak = 0;
        for (float f : got) peak = std::max(peak, std::fabs(f));
        EXPECT_LE(20 * std::log10(peak), -1.0);
    }
    {
        TestWindow p; // off: the file's own samples
        p.start(QString::fromStdString(tonefile));
        server->record();
        spin(1000);
        ASSERT_TRUE(playtoend(p)) << p.boxes.join('|').toStdString();
        spin(1500);
        EXPECT_TRUE(contiguous(server->recorded(), tone, 2, 48000));
        EXPECT_FALSE(p.core().normalization().on);
    }
}

// On the square: a source in front turned 90 degrees to the left comes from the left pair of
// loudspeakers (feeds 1 and 3, left front and left back) at least 10 dB above the right pair.
TEST_F(Playback, OnTheSquareTheTurnedSourceComesFromTheLeft) {
    ASSERT_TRUE(serve(48000, 4));
    const std::string path = dir.write("front.amb", sourceat(0, 48000));
    TestWindow p;
    p.start(QString::fromStdString(path));
    ASSERT_TRUE(static_cast<QCheckBox*>(p.control(iddecode))->isChecked());
    p.setrotation(90, 0, 0);
    server->record();
    spin(1000);
    ASSERT_TRUE(playtoend(p)) << p.boxes.join('|').toStdString();
    spin(1500);
    const auto got = stretches(server->recorded(), 4, 48000);
    ASSERT_EQ(got.size(), 1u);
    double feed[4] = {};
    for (std::size_t i = 0; i < got[0].size(); ++i) feed[i % 4] += double(got[0][i]) * got[0][i];
    const double db = 10 * std::log10((feed[0] + feed[2]) / (feed[1] + feed[3]));
    std::printf("left pair over right pair: %+.1f dB\n", db);
    EXPECT_GE(db, 10.0);
}

// A tracker sending at 100 Hz, now and then a malformed packet, while a first-order file plays
// on headphones with every core busy: the recording has no gap (also under the thread sanitizer,
// which a third-order rendering there would leave short of real time).
TEST_F(Playback, AStreamOfTrackerMessagesLeavesNoGap) {
    ASSERT_TRUE(serve(48000, 2));
    const std::string path = dir.write("take.amb", bformatnoise(4, 48000 * 2));
    const int port = freeport();
    TestWindow p;
    p.m_headphones->setChecked(true);
    p.start(QString::fromStdString(path));
    ASSERT_TRUE(p.listenosc(port, "127.0.0.1"));
    std::atomic<bool> done{false};
    std::thread tracker([&] {
        std::uint32_t x = 7;
        for (int i = 0; !done; ++i) {
            auto r = [&] { return float((x = x * 1664525u + 1013904223u) >> 8) / float(1 << 24); };
            if (i % 10 == 9)
                sendosc(port, "/ypr", {std::nanf(""), 0, 0});
            else
                sendosc(port, "/ypr", {360 * r() - 180, 180 * r() - 90, 360 * r() - 180});
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    server->record();
    spin(1000);
    {
        Load load;
        EXPECT_TRUE(playtoend(p)) << p.boxes.join('|').toStdString();
    }
    done = true;
    tracker.join();
    spin(1500);
    const auto got = stretches(server->recorded(), 2, 48000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(gapsin(got[0], 2), 0);
    EXPECT_EQ(p.status().ringempty, 0u);
    EXPECT_GT(p.playback().tracker().accepted, 50u);
    EXPECT_GT(p.playback().tracker().rejected, 5u);
}

namespace {
// Where Debian's AmbDec presets are: KELVATON_AMBDEC_PRESETS (scripts/test unpacks them), else
// where the package installs them.
std::string presetfile(const char* name) {
    const char* env = std::getenv("KELVATON_AMBDEC_PRESETS");
    const std::string path = std::string(env ? env : "/usr/share/ambdec/presets") + "/" + name;
    return std::ifstream(path).good() ? path : std::string();
}

// Horizontal FuMa noise from one direction: first order (W X Y) or second (W X Y U V).
Bytes horizontalsource(int order, double azimuth, int frames) {
    Bytes data;
    std::uint32_t x = 4242;
    const double a = azimuth * M_PI / 180;
    const int channels = order == 1 ? 3 : 5;
    for (int i = 0; i < frames; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        const double s = double(static_cast<std::int32_t>(x) >> 20) * 4;
        const double v[5] = {s / std::sqrt(2.0), s * std::cos(a), s * std::sin(a),
                             s * std::cos(2 * a), s * std::sin(2 * a)};
        for (int c = 0; c < channels; ++c)
            data.le16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v[c]))));
    }
    return riff({chunk("fmt ", fx::fmtextbody(static_cast<std::uint16_t>(channels), 48000, 16, 16,
                                              0, fx::guid_bpcm)),
                 chunk("data", data)});
}
} // namespace

// Six speakers on a hexagon from Debian's presets, through a six-channel sink: a source at +90
// comes most from speaker 2 (azimuth 90), at least 6 dB above speaker 5 (azimuth -90), at first
// order through the two-band hexagon-1h0v and at second through hexagon-2h0v.
TEST_F(Playback, AHexagonPresetPutsTheSourceOnItsSpeaker) {
    ASSERT_TRUE(serve(48000, 6));
    for (int order : {1, 2}) {
        const std::string file =
            presetfile(order == 1 ? "hexagon-1h0v.ambdec" : "hexagon-2h0v.ambdec");
        if (file.empty()) GTEST_SKIP() << "no AmbDec presets here (KELVATON_AMBDEC_PRESETS)";
        const std::string path = dir.write("left.amb", horizontalsource(order, 90, 48000));
        TestWindow p;
        p.start(QString::fromStdString(path));
        ASSERT_TRUE(p.usepreset(QString::fromStdString(file))) << p.boxes.join('|').toStdString();
        ASSERT_TRUE(static_cast<QCheckBox*>(p.control(iddecode))->isChecked());
        server->record();
        spin(1000);
        ASSERT_TRUE(playtoend(p)) << p.boxes.join('|').toStdString();
        spin(1500);
        const auto got = stretches(server->recorded(), 6, 48000);
        ASSERT_EQ(got.size(), 1u) << "order " << order;
        double feed[6] = {};
        for (std::size_t i = 0; i < got[0].size(); ++i)
            feed[i % 6] += double(got[0][i]) * got[0][i];
        const double db = 10 * std::log10(feed[1] / feed[4]);
        std::printf("order %d: speaker 2 over speaker 5: %+.1f dB\n", order, db);
        EXPECT_EQ(std::max_element(feed, feed + 6) - feed, 1) << "order " << order;
        EXPECT_GE(db, 6.0) << "order " << order;
        EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
    }
}

// The devices: listed on the command line with the test server's among them; a device named
// that is not there, and one with fewer channels than the layout's speakers, are said before
// anything plays.
TEST_F(Playback, OutputDevicesAreListedAndChecked) {
    ASSERT_TRUE(serve(48000, 6));
    const std::string listing = dir.file("devices.txt");
    const std::string command =
        "'" + std::string(KELVATON_BINARY) + "' --list-devices >'" + listing + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(listing);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The test server's device, through ALSA's route to it: 32 channels.
    EXPECT_NE(all.find("default\tALSA\t32 channels\n"), std::string::npos) << all;

    // A ring of 33 speakers, each fed W alone: one more than the device has.
    std::string ring = "/version 3\n/dec/chan_mask 1\n/dec/freq_bands 1\n/dec/speakers 33\n"
                       "/dec/coeff_scale sn3d\n/speakers/{\n";
    std::string rows = "/matrix/{\norder_gain 1\n";
    for (int k = 0; k < 33; ++k) {
        ring += "add_spkr " + std::to_string(k + 1) + " 2 " + std::to_string(k * 10) + " 0\n";
        rows += "add_row 0.1\n";
    }
    const std::string many = dir.file("ring33.ambdec");
    std::ofstream(many) << ring << "/}\n" << rows << "/}\n/end\n";
    const std::string path = dir.write("left.amb", horizontalsource(1, 90, 4800));
    TestWindow p;
    p.start(QString::fromStdString(path));
    ASSERT_TRUE(p.usepreset(QString::fromStdString(many))) << p.boxes.join('|').toStdString();
    p.usedevice("nowhere");
    p.OnPlay();
    EXPECT_FALSE(p.playing());
    p.usedevice("default"); // by its name
    p.OnPlay();
    EXPECT_FALSE(p.playing());
    EXPECT_EQ(
        p.boxes,
        (QStringList{"Kelvaton: Cannot open Audio Device: no output device is named nowhere",
                     "Kelvaton: Cannot decode to 33 speakers: the output device has 32 channels"}));
    p.boxes.clear();
    ASSERT_TRUE(p.usepreset({})); // the square again: plays through the device named
    ASSERT_TRUE(playtoend(p)) << p.boxes.join('|').toStdString();
    EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
}

// The map while playing: a first-order source at +60 is named as the loudest direction (to a
// screen reader), the map is drawn, and Stop clears it. The frames drawn in a second are printed
// for a first-order and a 16-channel file (a figure; speed is for the benchmarks).
// KELVATON_MAP_SCREENSHOT=FILE.png keeps a picture of the window.
TEST_F(Playback, TheMapShowsWhereTheSourceIs) {
    ASSERT_TRUE(serve(48000, 4));
    const std::string path = dir.write("sixty.amb", sourceat(60, 48000 * 3));
    TestWindow p;
    p.start(QString::fromStdString(path));
    p.show();
    ASSERT_TRUE(p.fieldmap()->isVisible());
    p.OnPlay();
    ASSERT_TRUE(p.playing());
    spin(1000);
    const int before = p.fieldmap()->frames();
    spin(1000);
    const int fps = p.fieldmap()->frames() - before;
    std::printf("first order: %d map frames in a second of playing\n", fps); // a figure, not a test
    EXPECT_GT(fps, 0);
    EXPECT_EQ(p.fieldmap()->accessibleDescription(), "loudest: azimuth 60, elevation 0");
    if (const char* shot = std::getenv("KELVATON_MAP_SCREENSHOT")) p.grab().save(shot);
    p.OnStop();
    EXPECT_TRUE(p.fieldmap()->power().empty());

    const std::string wide = dir.write("wide.amb", bformatnoise(16, 48000 * 3));
    p.cmdline = QString::fromStdString(wide);
    p.OnOpen();
    p.OnPlay();
    ASSERT_TRUE(p.playing());
    spin(1000);
    const int from = p.fieldmap()->frames();
    spin(1000);
    std::printf("third order: %d map frames in a second of playing\n",
                p.fieldmap()->frames() - from);
    EXPECT_GT(p.fieldmap()->frames() - from, 0);
    p.OnStop();
}

namespace {
// Played for a second: the map's accessible description is this; then stopped and rewound.
void mapshows(TestWindow& p, const char* description) {
    p.OnPlay();
    ASSERT_TRUE(p.playing());
    spin(1000);
    EXPECT_EQ(p.fieldmap()->accessibleDescription(), description);
    p.OnStop();
    p.OnRewind();
}

// A take of both ears from a source on the right: the left quieter and later (printed as a
// figure).
void heardontheright(const std::vector<float>& take, const char* what) {
    const fx::Ears ears = fx::earsof(take);
    const double ild = fx::leveldifference(ears), lead = fx::leftleadms(ears, 48000);
    std::printf("%s: left %+.1f dB, leads by %+.2f ms\n", what, ild, lead);
    EXPECT_LE(ild, -5.0);
    EXPECT_LT(lead, 0.0);
}
} // namespace

// A recording of the tetrahedron's capsules (their model: a plane wave of noise to 3 kHz, where
// such a microphone's field is whole, from azimuth -60) taken as A-format: said so; the map names
// the source's direction, and on headphones it is heard on the right.
TEST_F(Playback, AnAFormatRecordingIsHeardWhereItsSourceIs) {
    ASSERT_TRUE(serve(48000, 2));
    std::vector<fx::Complex> source = fx::noise(3, 48000 * 2);
    std::fill(source.begin() + 2 * 3000, source.end(), 0.0); // 0.5 Hz a bin
    const std::vector<float> heard =
        fx::capsules(field::tetrahedron(0.0147), {fx::towards(-60, 0)}, {source}, 48000);
    Bytes data;
    for (float v : heard) data.f32le(2 * v);
    const std::string path = dir.write(
        "capsules.wav", riff({chunk("fmt ", fmtbody(3, 4, 48000, 32)), chunk("data", data)}));
    TestWindow p;
    p.choices().aformat = "tetra:14.7";
    p.m_headphones->setChecked(true);
    p.start(QString::fromStdString(path));
    p.show();
    EXPECT_EQ(p.text(idformat), "A-format (tetrahedral, 14.7 mm)");
    mapshows(p, "loudest: azimuth -60, elevation 0");
    heardontheright(recordtoend(p, 2), "A-format from -60");
    EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
}

namespace {
// FFmpeg's command line makes out of in with these options: its exit status.
int ffmpegmakes(const std::string& in, const std::string& options, const std::string& out) {
    return fx::runcommand("ffmpeg -nostdin -v error -i '" + in + "' " + options + " '" + out + "'",
                          true)
        .status;
}

// ambiX of this order (plain channels) of noise from one direction, 16-bit.
Bytes ambixat(int order, double azimuth, double elevation, int frames) {
    const auto y = field::encodesn3d(azimuth, elevation);
    const int acns = (order + 1) * (order + 1);
    Bytes data;
    std::uint32_t x = 777;
    for (int i = 0; i < frames; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        const double s = double(static_cast<std::int32_t>(x) >> 19); // about +-4096
        for (int k = 0; k < acns; ++k)
            data.le16(static_cast<std::uint16_t>(
                static_cast<std::int16_t>(std::lround(s * y[std::size_t(k)]))));
    }
    return riff({chunk("fmt ", fmtbody(1, std::uint16_t(acns), 48000, 16)), chunk("data", data)});
}
} // namespace

// A first-order FLAC file plays through the headphone renderer exactly as the WAVE file FFmpeg
// made it from; a third-order Opus one in WebM (mapping family 2, encoded by FFmpeg) is the field
// its container says: the format line names codec and container, the map the source's direction,
// and it is heard there.
TEST_F(Playback, ContainerFilesPlayAsTheFieldTheyHold) {
    ASSERT_TRUE(serve(48000, 2));
    const int frames = 2 * 48000;
    const std::string wav = dir.write("first.wav", ambixat(1, -60, 0, frames));
    const std::string flac = dir.file("first.flac");
    ASSERT_EQ(ffmpegmakes(wav, "-c:a flac", flac), 0);
    std::vector<float> takes[2];
    for (int k = 0; k < 2; ++k) {
        TestWindow p;
        p.choices().ambix = true;
        p.m_headphones->setChecked(true);
        p.start(QString::fromStdString(k ? flac : wav));
        EXPECT_EQ(p.text(idformat), k ? "ambiX(1st), FLAC" : "ambiX(1st)");
        takes[k] = recordtoend(p, 2);
        ASSERT_GE(takes[k].size(), std::size_t(frames) * 2);
        EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
    }
    double largest = 0;
    for (std::size_t i = 0; i < std::size_t(frames) * 2; ++i)
        largest = std::max(largest, std::fabs(double(takes[0][i]) - takes[1][i]));
    EXPECT_EQ(largest, 0.0);

    const std::string third = dir.write("third.wav", ambixat(3, -60, 0, frames));
    const std::string webm = dir.file("third.webm");
    ASSERT_EQ(ffmpegmakes(third, "-c:a libopus -mapping_family 2 -b:a 512k", webm), 0);
    TestWindow p;
    p.m_headphones->setChecked(true);
    p.start(QString::fromStdString(webm));
    p.show();
    EXPECT_EQ(p.text(idformat), "ambiX(3rd), Opus in WebM");
    EXPECT_EQ(p.text(idlength), "2.00");
    mapshows(p, "loudest: azimuth -60, elevation 0");
    heardontheright(recordtoend(p, 2), "third-order Opus in WebM from -60");
    EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
}

// An Opus file of a third-order field and a head-locked pair (18 channels, mapping family 2): the
// pair is heard as it is, unturned by a turn of the scene, beside the field (silent here), in
// playback and in a render on the command line.
TEST_F(Playback, AHeadLockedPairIsHeardUnturnedBesideTheField) {
    ASSERT_TRUE(serve(48000, 2));
    const int frames = 2 * 48000;
    Bytes data;
    std::uint32_t x = 4242;
    for (int i = 0; i < frames; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        for (int c = 0; c < 18; ++c)
            data.le16(c == 16 ? std::uint16_t(std::int16_t(std::int32_t(x) >> 19)) : 0);
    }
    const std::string wav = dir.write(
        "pair.wav", riff({chunk("fmt ", fmtbody(1, 18, 48000, 16)), chunk("data", data)}));
    const std::string opus = dir.file("pair.opus");
    ASSERT_EQ(ffmpegmakes(wav, "-c:a libopus -mapping_family 2 -b:a 512k", opus), 0);
    TestWindow p;
    p.m_headphones->setChecked(true);
    p.setrotation(90, 0, 0);
    p.start(QString::fromStdString(opus));
    EXPECT_EQ(p.text(idformat), "ambiX(3rd), Opus in Ogg, head-locked stereo");
    const fx::Ears ears = fx::earsof(recordtoend(p, 2));
    std::printf("head-locked left alone, scene turned 90: left %+.1f dB over right\n",
                fx::leveldifference(ears));
    EXPECT_GE(fx::leveldifference(ears), 30.0);
    EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
    const std::string out = dir.file("pair-binaural.wav");
    ASSERT_EQ(fx::runcommand(std::string(KELVATON_BINARY) +
                                 " --render binaural --rotate 90 --out '" + out + "' '" + opus +
                                 "'",
                             true)
                  .status,
              0);
    const std::vector<float> rendered = floatsof(out);
    ASSERT_EQ(rendered.size(), std::size_t(frames) * 2);
    double left = 0, right = 0;
    for (std::size_t i = 0; i < rendered.size(); i += 2)
        left += double(rendered[i]) * rendered[i],
            right += double(rendered[i + 1]) * rendered[i + 1];
    EXPECT_GE(10 * std::log10(left / std::max(right, 1e-30)), 30.0);
    // An ambiX render has no place for the pair, and says so.
    const fx::Outcome ambix =
        fx::runcommand(std::string(KELVATON_BINARY) + " --render ambix --out '" +
                           dir.file("pair-ambix.wav") + "' '" + opus + "'",
                       true);
    EXPECT_EQ(ambix.status, 0);
    EXPECT_NE(ambix.out.find("its head-locked stereo pair is left out"), std::string::npos)
        << ambix.out;
}

// A 64-channel file taken as seventh-order ambiX, decoded to a hexagon: the map names the
// source's direction (azimuth 30, elevation 20), and turned by the scene's yaw of 60 degrees, the
// turned one. The frames drawn in a second are printed (a figure).
TEST_F(Playback, TheMapOfASeventhOrderFieldTurnsWithTheScene) {
    ASSERT_TRUE(serve(48000, 6));
    const std::string path = dir.write("seventh.wav", ambixat(7, 30, 20, 48000 * 3));
    const std::string hexagon = hexagonpreset(dir.file("hexagon.ambdec"));
    for (double yaw : {0.0, 60.0}) {
        TestWindow p;
        p.choices().ambix = true;
        p.start(QString::fromStdString(path));
        ASSERT_EQ(p.text(idformat).contains("ambiX(7th)"), true) << p.text(idformat).toStdString();
        ASSERT_TRUE(p.usepreset(QString::fromStdString(hexagon)))
            << p.boxes.join('|').toStdString();
        p.setrotation(yaw, 0, 0);
        p.show();
        p.OnPlay();
        ASSERT_TRUE(p.playing()) << p.boxes.join('|').toStdString();
        spin(1000);
        const int before = p.fieldmap()->frames();
        spin(1000);
        std::printf("seventh order, yaw %.0f: %d map frames in a second of playing\n", yaw,
                    p.fieldmap()->frames() - before);
        EXPECT_EQ(p.fieldmap()->accessibleDescription(),
                  QString("loudest: azimuth %1, elevation 20").arg(30 + yaw));
        p.OnStop();
        EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
    }
}

namespace {
// A second of first-order float B-format with NaN, both infinities and a sample of 1e30 along
// the way, and the same file with the non-finite samples silent: what must be heard.
struct HostileFiles {
    std::string bad, clean;
};
HostileFiles hostile(fx::TempDir& dir) {
    const int frames = 48000;
    std::vector<float> s(4 * std::size_t(frames));
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = float(0.25 * std::sin(0.013 * double(i)));
    const std::pair<std::size_t, float> odd[] = {
        {4 * 9000, NAN}, {4 * 17000 + 1, INFINITY}, {4 * 25000 + 2, -INFINITY}, {4 * 33000, 1e30f}};
    std::vector<float> clean = s;
    for (auto [at, v] : odd) {
        s[at] = v;
        clean[at] = std::isfinite(v) ? v : 0.0f;
    }
    auto file = [](const std::vector<float>& v) {
        Bytes data;
        for (float f : v) {
            std::uint32_t bits;
            std::memcpy(&bits, &f, 4);
            data.le32(bits);
        }
        return riff({chunk("fmt ", fx::fmtextbody(4, 48000, 32, 32, 0, fx::guid_bfloat)),
                     chunk("data", data)});
    };
    return {dir.write("hostile.amb", file(s)), dir.write("clean.amb", file(clean))};
}
} // namespace

// NaN and infinities in a float file are played as silence: nothing that is not a number reaches
// the device, the meters or the map, the window plays on, and the sound is the file's with those
// samples silent (the square and headphones to the sample; a two-band preset with no gap), so it
// is back at once. The player says how many it replaced.
TEST_F(Playback, NonFiniteSamplesArePlayedAsSilence) {
    const HostileFiles files = hostile(dir);
    const std::string square = presetfile("square.ambdec");
    struct Kind {
        const char* name;
        int outchannels;
        bool headphones, preset;
    } kinds[] = {
        {"square", 4, false, false}, {"headphones", 2, true, false}, {"preset", 4, false, true}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        if (k.preset && square.empty()) continue; // no AmbDec presets here
        ASSERT_TRUE(serve(48000, k.outchannels));
        TestWindow p;
        p.start(QString::fromStdString(files.bad));
        p.show(); // so that the map is drawn
        p.m_headphones->setChecked(k.headphones);
        if (k.preset) {
            ASSERT_TRUE(p.usepreset(QString::fromStdString(square)));
        }
        {
            std::lock_guard<std::mutex> hold(tracelock);
            traced.clear();
        }
        server->record();
        spin(1000);
        p.OnPlay();
        ASSERT_TRUE(p.playing()) << p.boxes.join('|').toStdString();
        spin(900); // past the infinity of 1e30's square
        const std::vector<float> power = p.fieldmap()->power();
        EXPECT_FALSE(power.empty());
        EXPECT_TRUE(field::allfinite(power.data(), power.size()));
        EXPECT_NE(p.fieldmap()->accessibleDescription(), "loudest: azimuth -180, elevation -90");
        ASSERT_TRUE(spin(30000, [&] { return !p.playing() && p.enabled(idplay); }));
        spin(1500);
        const std::vector<float> take = server->recorded();
        EXPECT_TRUE(field::allfinite(take.data(), take.size()));
        if (k.preset) {
            const auto got = stretches(take, 4, 48000);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(gapsin(got[0], 4), 0);
        } else {
            EXPECT_TRUE(contiguous(take, expected(files.clean, 4, !k.headphones, k.headphones, 0),
                                   k.outchannels, 48000));
        }
        EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
        std::lock_guard<std::mutex> hold(tracelock);
        EXPECT_TRUE(traced.contains("\nnon-finite samples replaced: 3"))
            << traced.join("").toStdString();
    }
}

// Exports the window's file as Play would deliver it now and checks it against what was heard:
// equal up to float rounding to the file's last frame, after which playback carries on with the
// renderer's tail for at most a period. The export's samples.
std::vector<float> exportsasheard(TestWindow& p, const std::string& out,
                                  const std::vector<float>& heard, int frames, int outs) {
    p.answers << QString::fromStdString(out);
    p.OnExport();
    EXPECT_EQ(p.boxes.size(), 1);
    EXPECT_TRUE(p.boxes.join('|').startsWith("Kelvaton: Exported "))
        << p.boxes.join('|').toStdString();
    p.boxes.clear();
    const std::vector<float> written = floatsof(out);
    EXPECT_EQ(written.size(), std::size_t(frames) * std::size_t(outs));
    const auto want = trimmed(written, outs);
    EXPECT_GE(heard.size(), want.size());
    if (heard.size() < want.size()) return written;
    EXPECT_LE(heard.size() - want.size(), std::size_t(player::playframes * outs));
    double largest = 0;
    for (std::size_t i = 0; i < want.size(); ++i)
        largest = std::max(largest, std::fabs(double(heard[i]) - want[i]));
    EXPECT_LT(largest, 1e-6);
    return written;
}

// Export writes what Play delivers with the same choices, through the same chain: for headphones,
// to a preset's speakers and as turned ambiX, each turned by the scene. The recording and the
// file agree up to float rounding to the file's last frame; after it playback carries on with
// the renderer's tail for at most a period, which the file, as long as its source, leaves out.
TEST_F(Playback, ExportWritesWhatPlayDelivers) {
    const int frames = 2 * 48000 + 1000; // a short last block
    const std::string hexagon = hexagonpreset(dir.file("hexagon.ambdec"));
    struct Case {
        const char* name;
        Bytes file;
        int outs;
        bool headphones, preset, ambix;
    } cases[] = {
        {"headphones", sourceat(30, frames), 2, true, false, false},
        {"hexagon", bformatnoise(16, frames), 6, false, true, false},
        {"ambix", noise(4, frames, 48000), 4, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(serve(48000, c.outs));
        TestWindow p;
        p.choices().ambix = c.ambix;
        p.m_headphones->setChecked(c.headphones);
        p.start(QString::fromStdString(dir.write(std::string(c.name) + ".wav", c.file)));
        if (c.preset) {
            ASSERT_TRUE(p.usepreset(QString::fromStdString(hexagon)));
        }
        p.setrotation(40, 10, 0);
        const std::vector<float> heard = recordtoend(p, c.outs);
        exportsasheard(p, dir.file(std::string(c.name) + "-export.wav"), heard, frames, c.outs);
    }
}

// A third-order file through a preset whose nfeff_comp is input (octagon-3h0v, speakers at 2 m),
// with near-field compensation chosen: the recording equals the field library's offline output
// (the Export through the same chain) to float rounding, frame for frame from the first, and is
// not what the decoder gives without it.
TEST_F(Playback, NearFieldCompensationPlaysAsTheChainRendersIt) {
    const std::string file = presetfile("octagon-3h0v.ambdec");
    if (file.empty()) GTEST_SKIP() << "no AmbDec presets here (KELVATON_AMBDEC_PRESETS)";
    const int frames = 2 * 48000 + 1000;
    ASSERT_TRUE(serve(48000, 8));
    TestWindow p;
    p.choices().ambix = true;
    p.choices().nfc = true;
    p.start(QString::fromStdString(dir.write("third.wav", noise(16, frames, 48000))));
    ASSERT_TRUE(p.usepreset(QString::fromStdString(file))) << p.boxes.join('|').toStdString();
    QLabel* speakers = nullptr;
    for (QLabel* l : p.findChildren<QLabel*>())
        if (l->accessibleName() == "Speakers") speakers = l;
    ASSERT_NE(speakers, nullptr);
    EXPECT_TRUE(speakers->text().endsWith("; NFC on, at 2.00 m")) << speakers->text().toStdString();
    const std::vector<float> heard = recordtoend(p, 8);
    // The export, frame for frame what was heard (the filters' tail plays on after it).
    p.answers << QString::fromStdString(dir.file("nfc-export.wav"));
    p.OnExport();
    p.boxes.clear();
    const std::vector<float> compensated = floatsof(dir.file("nfc-export.wav"));
    ASSERT_EQ(compensated.size(), std::size_t(frames) * 8);
    ASSERT_GE(heard.size(), compensated.size());
    double largest = 0;
    for (std::size_t i = 0; i < compensated.size(); ++i)
        largest = std::max(largest, std::fabs(double(heard[i]) - compensated[i]));
    EXPECT_LT(largest, 1e-6);
    p.choices().nfc = false;
    p.roomchanged();
    const std::vector<float> plain = recordtoend(p, 8);
    double apart = 0;
    for (std::size_t i = 0; i < std::min(plain.size(), compensated.size()); ++i)
        apart = std::max(apart, std::fabs(double(plain[i]) - compensated[i]));
    EXPECT_GT(apart, 1e-3);
}

// A normalised playback, its Export and the command line's --render --normalize deliver the same
// samples: the scan's gain is applied alike, for headphones, on the square and as ambiX. The
// recording and the export agree up to float rounding; the command line writes the export's bytes.
TEST_F(Playback, NormalisedExportAndRenderEqualThePlayback) {
    const int frames = 2 * 48000 + 1000;
    struct Case {
        const char* name;
        Bytes file;
        int outs;
        bool headphones, ambix;
        const char* kind;
    } cases[] = {
        {"headphones", sourceat(30, frames), 2, true, false, "binaural"},
        {"square", sourceat(-60, frames), 4, false, false, "speakers"},
        {"ambix", noise(4, frames, 48000), 4, false, true, "ambix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(serve(48000, c.outs));
        const std::string in = dir.write(std::string(c.name) + ".wav", c.file);
        TestWindow p;
        p.choices().ambix = c.ambix;
        p.choices().normalize = {true, -20};
        p.m_headphones->setChecked(c.headphones);
        p.start(QString::fromStdString(in));
        if (c.ambix) p.decode()->setChecked(false); // the channels, turned
        p.setrotation(40, 10, 0);
        const std::vector<float> heard = recordtoend(p, c.outs);
        const session::Normalization n = p.core().normalization();
        ASSERT_TRUE(n.on);
        EXPECT_GT(std::fabs(n.gain), 1.0); // a gain that shows
        const std::vector<float> written =
            exportsasheard(p, dir.file(std::string(c.name) + "-export.wav"), heard, frames, c.outs);

        const std::string rendered = dir.file(std::string(c.name) + "-render.wav");
        const std::string command =
            "'" + std::string(KELVATON_BINARY) + "' --render " + c.kind +
            " --normalize -20 --rotate 40,10" + (c.headphones ? " --headphones" : "") +
            (c.ambix ? " --ambix" : "") + " --out '" + rendered + "' '" + in + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(floatsof(rendered), written);
    }
}

// A decoder designed for BS.2051's 0+5+0 (through a six-channel sink, in its channel order
// M+030, M-030, M+000, LFE, M+110, M-110): a source at +110 is loudest on the speaker at +110,
// one at -30 on the speaker at -30, and the LFE stays silent.
TEST_F(Playback, ADesignedDecoderPutsTheSourceOnItsSpeaker) {
    const struct {
        double azimuth;
        int loudest;
    } cases[] = {{110, 4}, {-30, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.azimuth);
        ASSERT_TRUE(serve(48000, 6));
        TestWindow p;
        p.start(QString::fromStdString(dir.write("source.amb", sourceat(c.azimuth, 48000))));
        ASSERT_TRUE(p.usepreset(layoutchoice("allrad", "0+5+0")));
        EXPECT_TRUE(p.decode()->isChecked());
        const std::vector<float> heard = recordtoend(p, 6);
        ASSERT_FALSE(heard.empty());
        double energy[6] = {};
        for (std::size_t i = 0; i < heard.size(); ++i) energy[i % 6] += double(heard[i]) * heard[i];
        EXPECT_EQ(std::max_element(energy, energy + 6) - energy, c.loudest);
        EXPECT_EQ(energy[3], 0.0);
        EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
    }
}

namespace {
enum class AdmKind { described, common, objects };

// Noise of an order from one direction, 16-bit, whose ADM metadata says what it is: SN3D or N3D
// in ACN order, or FuMa in FuMa's order (custom IDs, chna and axml); an SN3D pack named by the
// common definitions' IDs in chna alone; or ADM of objects. BW64 (ds64, chna before the data,
// axml after it) or RIFF.
Bytes admfile(int order, field::Convention convention, AdmKind kind, bool bw64, double azimuth,
              double elevation, int frames) {
    const int channels = (order + 1) * (order + 1);
    const auto y = field::encodesn3d(azimuth, elevation);
    std::vector<int> acnof(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c)
        acnof[std::size_t(c)] =
            convention == field::Convention::fuma
                ? field::fumacomponents[(*field::fumalayout(channels))[std::size_t(c)]].acn
                : c;
    Bytes data;
    std::uint32_t x = 4242;
    for (int i = 0; i < frames; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        const double s = double(static_cast<std::int32_t>(x) >> 21); // about +-1024
        for (int c = 0; c < channels; ++c) {
            const int acn = acnof[std::size_t(c)], n = field::orderofacn(acn);
            double v = s * y[std::size_t(acn)];
            if (convention == field::Convention::n3d) v *= std::sqrt(2.0 * n + 1);
            if (convention == field::Convention::fuma)
                for (const field::FumaComponent& k : field::fumacomponents)
                    if (k.acn == acn) v /= k.tosn3d;
            data.le16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v))));
        }
    }
    std::vector<std::pair<int, int>> orderdegree;
    for (int acn : acnof) {
        const int n = field::orderofacn(acn);
        orderdegree.emplace_back(n, acn - n * n - n);
    }
    const char* normalization = convention == field::Convention::fuma  ? "FuMa"
                                : convention == field::Convention::n3d ? "N3D"
                                                                       : "SN3D";
    std::string chna, axml;
    if (kind == AdmKind::common) {
        chna = fx::chnabytes(fx::commontracks(order), "AP_0004000" + std::to_string(order));
    } else if (kind == AdmKind::objects) {
        chna = fx::chnabytes(fx::customtracks(channels), "AP_00031001");
        axml = "<audioFormatExtended><audioPackFormat audioPackFormatID=\"AP_00031001\" "
               "typeDefinition=\"Objects\"/></audioFormatExtended>";
    } else {
        chna = fx::chnabytes(fx::customtracks(channels), "AP_00041001");
        axml = fx::hoaaxml(orderdegree, normalization);
    }
    const Bytes fmt = chunk("fmt ", fmtbody(1, std::uint16_t(channels), 48000, 16));
    const Bytes chnachunk = chunk("chna", Bytes().text(chna));
    const Bytes axmlchunk = axml.empty() ? Bytes() : chunk("axml", Bytes().text(axml));
    if (!bw64) return riff({fmt, chnachunk, chunk("data", data), axmlchunk});
    Bytes body;
    body.tag("WAVE")
        .tag("ds64")
        .le32(28)
        .le64(0) // the RIFF size, filled below
        .le64(data.size())
        .le64(std::uint64_t(frames))
        .le32(0)
        .add(fmt)
        .add(chnachunk)
        .tag("data")
        .le32(0xFFFFFFFFu)
        .add(data)
        .add(axmlchunk);
    Bytes file;
    file.tag("BW64").le32(0xFFFFFFFFu).add(body);
    const std::uint64_t riffsize = file.size() - 8;
    for (int k = 0; k < 8; ++k) file.v[20 + std::size_t(k)] = std::uint8_t(riffsize >> (8 * k));
    return file;
}
} // namespace

// Files whose ADM says they are HOA play as ambiX with no option given, each normalisation and
// channel order turned into ambiX: on headphones the map finds the encoded direction (azimuth 60,
// elevation 30) within a grid step, and the format says where it came from. Objects are left as
// plain channels.
TEST_F(Playback, AdmSaysWhatTheFileIs) {
    const struct {
        const char* name;
        int order;
        field::Convention convention;
        AdmKind kind;
        bool bw64;
        const char* format;
    } cases[] = {
        {"first order SN3D, BW64", 1, field::Convention::sn3d, AdmKind::described, true,
         "ambiX(1st), ADM"},
        {"first order N3D", 1, field::Convention::n3d, AdmKind::described, false,
         "ambiX(1st), ADM"},
        {"first order FuMa, BW64", 1, field::Convention::fuma, AdmKind::described, true,
         "ambiX(1st), ADM"},
        {"third order SN3D", 3, field::Convention::sn3d, AdmKind::described, false,
         "ambiX(3rd), ADM"},
        {"third order N3D, BW64", 3, field::Convention::n3d, AdmKind::described, true,
         "ambiX(3rd), ADM"},
        {"third order FuMa", 3, field::Convention::fuma, AdmKind::described, false,
         "ambiX(3rd), ADM"},
        {"common definitions in chna alone", 3, field::Convention::sn3d, AdmKind::common, true,
         "ambiX(3rd), ADM"},
        {"objects", 1, field::Convention::sn3d, AdmKind::objects, false, nullptr},
    };
    ASSERT_TRUE(serve(48000, 2));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path =
            dir.write("adm.wav", admfile(c.order, c.convention, c.kind, c.bw64, 60, 30, 48000 * 2));
        TestWindow p;
        p.m_headphones->setChecked(true);
        p.start(QString::fromStdString(path));
        p.show();
        if (!c.format) {
            EXPECT_FALSE(p.text(idformat).contains("ADM")) << p.text(idformat).toStdString();
            EXPECT_FALSE(p.fieldmap()->isVisible());
            continue;
        }
        EXPECT_EQ(p.text(idformat), c.format);
        p.OnPlay();
        ASSERT_TRUE(p.playing()) << p.boxes.join('|').toStdString();
        spin(1200);
        int azimuth = 999, elevation = 999;
        const std::string said = p.fieldmap()->accessibleDescription().toStdString();
        std::sscanf(said.c_str(), "loudest: azimuth %d, elevation %d", &azimuth, &elevation);
        EXPECT_LE(std::abs(azimuth - 60), 10) << said;
        EXPECT_LE(std::abs(elevation - 30), 10) << said;
        p.OnStop();
        EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
    }
}

// The levels say the convention: FuMa samples in a .amb play with no word; the same samples in a
// plain file taken as ambiX bring a line, read as a field, saying they look like FuMa, in FuMa's
// channel order. Its button, pressed while playing, plays on from the same place as FuMa: the
// source is heard where it was encoded.
TEST_F(Playback, LevelsThatDisagreeWithTheConventionAreSaid) {
    ASSERT_TRUE(serve(48000, 4));
    const Bytes samples = sourcesamples(60, 48000 * 4);
    const struct {
        const char* name;
        Bytes file;
        bool ambix;
        const char* said; // nullptr: nothing
    } cases[] = {
        {"fuma.amb",
         riff({chunk("fmt ", fx::fmtextbody(4, 48000, 16, 16, 0, fx::guid_bpcm)),
               chunk("data", samples)}),
         false, nullptr},
        {"plain.wav", riff({chunk("fmt ", fmtbody(1, 4, 48000, 16)), chunk("data", samples)}), true,
         "The levels look like FuMa: first order 2.00x W; ambiX (SN3D) gives 1x. The channel "
         "order looks like FuMa's: 75% of the first order on the channel taken as Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestWindow p;
        p.choices().ambix = c.ambix;
        p.start(QString::fromStdString(dir.write(c.name, c.file)));
        p.show(); // so that the map is drawn
        const int height = p.height();
        p.OnPlay();
        ASSERT_TRUE(p.playing()) << p.boxes.join('|').toStdString();
        spin(1000);
        QLabel* line = p.conventionrow()->line();
        if (!c.said) {
            EXPECT_TRUE(line == nullptr || !line->isVisibleTo(&p));
            EXPECT_EQ(p.height(), height);
            p.OnStop();
            continue;
        }
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->isVisibleTo(&p));
        EXPECT_EQ(line->text(), c.said);
        EXPECT_EQ(line->accessibleName(), "Convention");
        EXPECT_GT(p.height(), height);
        QPushButton* take = p.conventionrow()->button();
        ASSERT_NE(take, nullptr);
        EXPECT_EQ(take->text(), "Play as FuMa");
        const std::int64_t place = p.status().position;
        take->click();
        EXPECT_TRUE(p.playing()) << p.boxes.join('|').toStdString();
        EXPECT_EQ(p.text(idformat), "ambiX(1st), read as FuMa");
        EXPECT_GE(p.status().position, place);
        spin(1000);
        EXPECT_FALSE(line->isVisibleTo(&p));
        int azimuth = 999, elevation = 999;
        const std::string said = p.fieldmap()->accessibleDescription().toStdString();
        std::sscanf(said.c_str(), "loudest: azimuth %d, elevation %d", &azimuth, &elevation);
        EXPECT_LE(std::abs(azimuth - 60), 10) << said;
        EXPECT_LE(std::abs(elevation), 10) << said;
        p.OnStop();
        EXPECT_GE(p.status().position, place + 48000);
        EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
    }
}
