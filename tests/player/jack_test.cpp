// Playing as a JACK client, through Debian's jackd2 on its dummy driver: the ports named by what
// they carry and connected as asked (read back with jack_lsp -c), and every frame of a 16-channel
// file received once and in order by a recording client of ours, with every core busy.
#include "playwindow.h"

#include "jackserver.h"

#include <fstream>

using namespace playtest;

namespace {

// Plays the window's file until its ports are there, and says what jack_lsp -c says of them.
std::vector<std::pair<std::string, std::vector<std::string>>> portsofplaying(TestWindow& p) {
    p.OnPlay();
    std::vector<std::pair<std::string, std::vector<std::string>>> ports;
    // Polls until playback runs and at least one port is listed. If neither happens within the
    // limit the list stays empty, and the caller's comparison of names reports it.
    spin(5000, [&] {
        ports = fx::jackconnections("kelvaton");
        return p.playing() && !ports.empty();
    });
    // The first listing that isn't empty may catch the client with only some ports registered or
    // connected, so the ports are given time to settle and read again. This second reading has to
    // come before OnStop, while the client is still playing.
    spin(300);
    ports = fx::jackconnections("kelvaton");
    p.OnStop();
    return ports;
}

std::vector<std::string>
namesof(const std::vector<std::pair<std::string, std::vector<std::string>>>& ports) {
    std::vector<std::string> names;
    // Drops the client's name: "kelvaton:spk1" gives "spk1". Without a colon, find returns npos,
    // npos + 1 wraps to 0, and the whole name is kept.
    for (const auto& p : ports) names.push_back(p.first.substr(p.first.find(':') + 1));
    return names;
}

} // namespace

TEST(Jack, PortsAreNamedByWhatTheyCarryAndConnectedAsAsked) {
    fx::JackServer server(48000, 256, 16);
    ASSERT_TRUE(server.ready()) << "jackd did not start";
    fx::TempDir dir;
    const std::string first = dir.write("first.amb", bformatnoise(4, 48000));
    const std::string third = dir.write("third.wav", noise(16, 48000, 48000));
    // A preset whose speakers name their own connections, the other way round.
    std::string preset = "/version 3\n/dec/chan_mask f\n/dec/freq_bands 1\n/dec/speakers 4\n"
                         "/dec/coeff_scale sn3d\n/speakers/{\n";
    // Speakers stand at 45, 135, 225 and 315 degrees and name playback ports 8, 7, 6 and 5.
    // Connecting in plain order from playback_1 would therefore fail the case.
    for (int s = 0; s < 4; ++s)
        preset += "add_spkr spk" + std::to_string(s + 1) + " 2 " + std::to_string(45 + 90 * s) +
                  " 0 system:playback_" + std::to_string(8 - s) + "\n";
    preset += "/}\n/matrix/{\norder_gain 1 1\nadd_row 0.5 0 0 0.5\nadd_row 0.5 0.5 0 0\n"
              "add_row 0.5 0 0 -0.5\nadd_row 0.5 -0.5 0 0\n/}\n/end\n";
    const std::string presetpath = dir.file("four.ambdec");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before usepreset reads it.
    std::ofstream(presetpath) << preset;

    // The names and to lists run in parallel, port by port. An empty string in to means that port
    // must have no connection; an empty preset or layout means none is chosen.
    struct Case {
        const char* what;
        std::string file;
        bool headphones = false, ambix = false;
        std::string preset, layout, connect;
        bool noconnect = false;
        std::vector<std::string> names, to;
    };
    std::vector<Case> cases = {
        {"headphones",
         first,
         true,
         false,
         "",
         "",
         "",
         false,
         {"L", "R"},
         {"system:playback_1", "system:playback_2"}},
        {"a preset",
         first,
         false,
         false,
         presetpath,
         "",
         "",
         false,
         {"spk1", "spk2", "spk3", "spk4"},
         {"system:playback_8", "system:playback_7", "system:playback_6", "system:playback_5"}},
        {"a designed layout",
         first,
         false,
         false,
         "",
         "0+5+0",
         "",
         false,
         {"M+030", "M-030", "M+000", "LFE1", "M+110", "M-110"},
         {"system:playback_1", "system:playback_2", "system:playback_3", "system:playback_4",
          "system:playback_5", "system:playback_6"}},
        {"ambiX passed through", third, false, true, "", "", "", false, {}, {}},
        {"connected elsewhere",
         first,
         true,
         false,
         "",
         "",
         "system:playback_1[12]",
         false,
         {"L", "R"},
         {"system:playback_11", "system:playback_12"}},
        {"not connected", first, true, false, "", "", "", true, {"L", "R"}, {"", ""}},
    };
    // Index 3 is the ambiX case, so a case inserted before it would shift these names onto the
    // wrong one. ACN0 goes to playback_1 and ACN15 to playback_16.
    for (int c = 0; c < 16; ++c) {
        cases[3].names.push_back("ACN" + std::to_string(c));
        cases[3].to.push_back("system:playback_" + std::to_string(c + 1));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new window for each case keeps one case's choices from leaking into the next.
        TestWindow p;
        p.choices().jack = true;
        p.choices().ambix = c.ambix;
        p.choices().jackconnect = c.connect;
        p.choices().noconnect = c.noconnect;
        p.m_headphones->setChecked(c.headphones);
        p.start(QString::fromStdString(c.file));
        if (!c.preset.empty()) {
            ASSERT_TRUE(p.usepreset(QString::fromStdString(c.preset)))
                << p.boxes.join('|').toStdString();
        }
        if (!c.layout.empty()) {
            ASSERT_TRUE(p.usepreset(QString("layout:allrad:") + c.layout.c_str()))
                << p.boxes.join('|').toStdString();
        }
        if (c.ambix) p.decode()->setChecked(false);
        const auto ports = portsofplaying(p);
        EXPECT_EQ(namesof(ports), c.names) << p.boxes.join('|').toStdString();
        // The name check above doesn't end the test when it fails, so the loop is bounded by both
        // lists. Each port must have exactly the one connection given: the pattern
        // "system:playback_1[12]" matches two ports, yet L may take only 11 and R only 12.
        for (std::size_t k = 0; k < ports.size() && k < c.to.size(); ++k) {
            if (c.to[k].empty())
                EXPECT_TRUE(ports[k].second.empty()) << ports[k].first;
            else
                EXPECT_EQ(ports[k].second, std::vector<std::string>{c.to[k]}) << ports[k].first;
        }
        EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
    }
}

// A 16-channel file of distinct float samples, played to a recording client of ours that the
// player connects to (--jack-connect), every core busy: the take holds the file's frames from its
// first, once each, in order, as they are.
TEST(Jack, EveryFrameOnceInOrderWithEveryCoreBusy) {
    fx::JackServer server(48000, 256, 2);
    ASSERT_TRUE(server.ready()) << "jackd did not start";
    fx::TempDir dir;
    // 144777 frames is 565 periods of 256 and 137 frames over, so the file ends inside a period
    // and its tail is tested too.
    const int frames = 3 * 48000 + 777;
    Bytes data;
    // Within a channel each frame rises by 1/262144, and neighbouring channels lie 1/32 apart, so
    // a lost, repeated or swapped sample changes the take. No sample is zero, which tells the file
    // from silence, and channel 15 ends near 1.022, so clipping at 1 would show.
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < 16; ++c)
            data.f32le(float(f + 1) / 262144.0f + float(c) / 32.0f + 0.001f);
    const std::string file = dir.write(
        "ramp.wav", riff({chunk("fmt ", fmtbody(3, 16, 48000, 32)), chunk("data", data)}));
    // The recorder exists before playback starts because its ports are what the connect pattern
    // must find. Room for twice the file leaves space for silence around it and for frames wrongly
    // repeated.
    fx::JackRecorder recorder(16, std::size_t(frames) * 2);
    ASSERT_TRUE(recorder.ok());
    TestWindow p;
    p.choices().jack = true;
    p.choices().jackconnect = "^recorder:in_";
    p.start(QString::fromStdString(file));
    {
        // The load lives until the end of this block, so it lasts through the whole playback.
        const Load busy;
        p.OnPlay();
        ASSERT_TRUE(p.playing()) << p.boxes.join('|').toStdString();
        ASSERT_TRUE(spin(30000, [&] { return !p.playing() && p.enabled(idplay); }))
            << p.boxes.join('|').toStdString();
    }
    const auto got = stretches(recorder.take(), 16, 48000);
    ASSERT_EQ(got.size(), 1u);
    const std::vector<float> want = floatsof(file);
    // Sizes are compared apart so that a wrong length is reported as two numbers. The samples are
    // compared exactly, without tolerance, and through EXPECT_TRUE, which doesn't print the
    // vectors.
    EXPECT_EQ(got[0].size(), want.size());
    EXPECT_TRUE(got[0] == want);
    EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
}

// What cannot play so is said: no server; a server at another rate than the file's. The server
// going away mid-playback ends it with a message, the place heard kept.
TEST(Jack, NoServerAnotherRateAndTheServerGoingAwayAreSaid) {
    fx::TempDir dir;
    const std::string file = dir.write("first.amb", bformatnoise(4, 48000 * 4));
    {
        // The window is declared after the server and so is destroyed before it; the block ends
        // both before the next server starts.
        fx::JackServer server(44100, 256, 4);
        ASSERT_TRUE(server.ready());
        TestWindow p;
        p.choices().jack = true;
        p.start(QString::fromStdString(file));
        p.OnPlay();
        EXPECT_FALSE(p.playing());
        EXPECT_TRUE(p.details.join('|').contains(
            "The JACK server runs at 44100 Hz; this file is 48000 Hz."))
            << p.boxes.join('|').toStdString() << " / " << p.details.join('|').toStdString();
    }
    {
        fx::JackServer server(48000, 256, 4);
        ASSERT_TRUE(server.ready());
        TestWindow p;
        p.choices().jack = true;
        p.start(QString::fromStdString(file));
        p.OnPlay();
        ASSERT_TRUE(p.playing()) << p.boxes.join('|').toStdString();
        spin(1500);
        server.stop();
        ASSERT_TRUE(spin(5000, [&] { return !p.playing(); }));
        spin(200);
        EXPECT_TRUE(p.boxes.join('|').contains(
            "The JACK server went away: playback stopped, the place is kept."))
            << p.boxes.join('|').toStdString();
        // About 1.5 seconds were played, near frame 72000 of 192000. The bounds, 24000 and 144000,
        // rule out a place reset to the start or moved to the end.
        const std::int64_t place = p.status().position;
        EXPECT_GT(place, 48000 / 2);
        EXPECT_LT(place, 48000 * 3);
    }
    // Both servers' blocks have ended, so this window finds none running.
    TestWindow p;
    p.choices().jack = true;
    p.start(QString::fromStdString(file));
    p.OnPlay();
    EXPECT_FALSE(p.playing());
    EXPECT_TRUE(p.details.join('|').contains("No JACK server is running."))
        << p.boxes.join('|').toStdString() << " / " << p.details.join('|').toStdString();
}
