// Going elsewhere in the file, recorded: the slider and --start, a seek while playing (also from
// the desktop's media controls), Loop, the player's keys and the end of a five-hour file.
#include "playwindow.h"
#include "sessionbus.h"

#include "app/mpris.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>

using namespace playtest;

TEST_F(Playback, PlayStartsWhereTheSliderOrStartTimeSays) {
    ASSERT_TRUE(serve(44100, 2));
    const std::string path = dir.write("seek.wav", noise(2, 44100 * 2, 44100));
    const auto file = floatsof(path);
    struct Case {
        const char* what;
        double start;   // --start, or negative
        int slider;     // the slider's place, or negative
        std::size_t at; // the frame Play must begin with
    } cases[] = {{"--start 1.0", 1.0, -1, 44100}, {"slider at half", -1, 500, 44100}};
    for (const auto& c : cases) {
        TestWindow p;
        p.start_secs = c.start;
        p.start(QString::fromStdString(path));
        if (c.slider >= 0) {
            auto* slider = static_cast<QSlider*>(p.control(idslider));
            slider->setSliderPosition(c.slider); // as a click or a key moves it
            slider->triggerAction(QAbstractSlider::SliderMove);
        }
        EXPECT_EQ(p.status().position, c.at) << c.what;
        server->record();
        spin(1000);
        ASSERT_TRUE(playtoend(p)) << c.what;
        spin(1500);
        const std::vector<float> rest(file.begin() + std::ptrdiff_t(2 * c.at), file.end());
        EXPECT_TRUE(contiguous(server->recorded(), rest, 2, 44100)) << c.what;
    }
}

// A five-hour four-channel RF64 file (sparse: 6.9 GB that take no disk), opened as
// `kelvaton --start 4:59:59 big.rf64` opens it: the window says where it is, and the recording
// is the file's last second, bit for bit, with nothing before or after it.
TEST_F(Playback, TheLastSecondOfAFiveHourRF64File) {
    ASSERT_TRUE(serve(48000, 4));
    fx::LongLayout want;
    want.frames = std::int64_t(5) * 3600 * 48000;
    const fx::LongFile big = fx::makelong(dir, "big.rf64", want);
    ASSERT_FALSE(big.path.empty());
    const session::Command options = session::parsecommand({"--start", "4:59:59", big.path});
    ASSERT_TRUE(options.problem.empty()) << options.problem;
    TestWindow p;
    p.start_secs = options.choices.start;
    p.start(QString::fromStdString(options.rest[0]));
    ASSERT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
    EXPECT_EQ(p.status().position, want.frames - 48000);
    QLabel* time = nullptr;
    for (auto* l : p.findChildren<QLabel*>())
        if (l->accessibleName() == "Time") time = l;
    ASSERT_TRUE(time);
    EXPECT_EQ(time->text(), "4:59:59 / 5:00:00");
    EXPECT_EQ(p.slider(), 999);
    server->record();
    spin(1000);
    ASSERT_TRUE(playtoend(p)) << p.boxes.join('|').toStdString();
    spin(1500);
    std::vector<float> last(4 * 48000);
    const std::int64_t first = (want.frames - 48000) * 4;
    for (std::size_t i = 0; i < last.size(); ++i)
        last[i] = float(fx::longsample(first + std::int64_t(i))) / 32767.0f;
    EXPECT_TRUE(contiguous(server->recorded(), last, 4, 48000));
    EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
}

namespace {
// The file's frames [from, to) as a fade of n frames leaves them: in at the start or out at the
// end, with the player's gains.
std::vector<float> faded(const std::vector<float>& file, int channels, std::size_t from,
                         std::size_t to, bool in, std::size_t n) {
    const auto ch = std::size_t(channels);
    std::vector<float> v(file.begin() + std::ptrdiff_t(from * ch),
                         file.begin() + std::ptrdiff_t(to * ch));
    const std::size_t frames = to - from;
    for (std::size_t i = 0; i < n && i < frames; ++i) {
        const float gain = float(i + 1) / float(n + 1);
        for (std::size_t c = 0; c < ch; ++c) v[(in ? i : frames - 1 - i) * ch + c] *= gain;
    }
    return v;
}
} // namespace

// The slider moved while playing: the recording is one stretch, the file from its start up to
// some block's end (faded out over its last 5 ms), then the file from the place chosen (faded in
// over 5 ms) to its end. Nothing of the old place after the joint, no silence, no repeat.
TEST_F(Playback, ASeekWhilePlayingGoesOnFromThereWithOnlyAFade) {
    ASSERT_TRUE(serve(44100, 2));
    const int frames = 44100 * 3;
    const std::string path = dir.write("seek.wav", noise(2, frames, 44100));
    const auto file = floatsof(path);
    TestWindow p;
    p.start(QString::fromStdString(path));
    server->record();
    spin(1000);
    p.OnPlay();
    ASSERT_TRUE(p.playing());
    spin(600);
    auto* slider = static_cast<QSlider*>(p.control(idslider));
    slider->setSliderPosition(800);
    slider->triggerAction(QAbstractSlider::SliderMove);
    const std::size_t to = p.status().position;
    EXPECT_NEAR(double(to), frames * 0.8, 1.0);
    EXPECT_EQ(p.slider(), 800); // not pulled back by reports of the old place
    spin(100);
    EXPECT_EQ(p.slider(), 800);
    ASSERT_TRUE(spin(30000, [&] { return !p.playing() && p.enabled(idplay); }));
    spin(1500);
    const auto got = stretches(server->recorded(), 2, 44100);
    ASSERT_EQ(got.size(), 1u);
    const std::size_t n = 44100 / 200, heard = got[0].size() / 2;
    const std::size_t after = std::size_t(frames) - to; // frames from the place chosen
    ASSERT_GT(heard, after + n);
    const std::size_t before = heard - after; // frames of the old place
    EXPECT_EQ(before % 4096, 0u) << before;   // a whole number of blocks
    auto expect = faded(file, 2, 0, before, false, n);
    const auto rest = faded(file, 2, to, std::size_t(frames), true, n);
    expect.insert(expect.end(), rest.begin(), rest.end());
    EXPECT_EQ(got[0], expect);
    EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
    EXPECT_EQ(p.status().ringempty, 0u);
}

// The desktop's media controls go elsewhere as the slider does: SetPosition from another client of
// a private session bus, recorded, is whole blocks of the old place, then the file from the very
// frame asked, faded in.
TEST_F(Playback, SetPositionOverTheSessionBusLandsOnTheFrameAsked) {
    fx::SessionBus bus;
    ASSERT_TRUE(bus.ready());
    ASSERT_TRUE(serve(44100, 2));
    const int frames = 44100 * 3;
    const std::string path = dir.write("seek.wav", noise(2, frames, 44100));
    const auto file = floatsof(path);
    TestWindow p;
    WindowActions act; // only SetPosition is asked for
    act.seek = [&p](std::int64_t frame) { p.seek(frame); };
    MediaControls media(p.core(), act);
    ASSERT_TRUE(media.publish());
    p.start(QString::fromStdString(path)); // the first file opened: track 1
    QDBusConnection panel = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "panel");
    ASSERT_TRUE(panel.isConnected());
    server->record();
    spin(1000);
    p.OnPlay();
    ASSERT_TRUE(p.playing());
    spin(600);
    QDBusMessage call = QDBusMessage::createMethodCall(
        busname, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "SetPosition");
    call << QVariant::fromValue(QDBusObjectPath("/org/kelvaton/track/1")) << qlonglong(2400000);
    QDBusPendingCall asked = panel.asyncCall(call);
    ASSERT_TRUE(spin(5000, [&] { return asked.isFinished(); }));
    EXPECT_FALSE(asked.isError()) << asked.error().message().toStdString();
    ASSERT_TRUE(spin(30000, [&] { return !p.playing() && p.enabled(idplay); }));
    spin(1500);
    const std::size_t to = 44100 * 24 / 10; // 2.4 s
    const auto got = stretches(server->recorded(), 2, 44100);
    ASSERT_EQ(got.size(), 1u);
    const std::size_t n = 44100 / 200, heard = got[0].size() / 2;
    const std::size_t after = std::size_t(frames) - to;
    ASSERT_GT(heard, after + n);
    const std::size_t before = heard - after;
    EXPECT_EQ(before % 4096, 0u) << before;
    auto expect = faded(file, 2, 0, before, false, n);
    const auto rest = faded(file, 2, to, std::size_t(frames), true, n);
    expect.insert(expect.end(), rest.begin(), rest.end());
    EXPECT_EQ(got[0], expect);
    QDBusConnection::disconnectFromBus("panel");
}

// Loop ticked: a short file plays back to back, bit for bit, with no gap and no silent tail at
// the joints; unticked while playing, the playback ends at the next end of the data.
TEST_F(Playback, LoopPlaysTheFileBackToBackUntilUnticked) {
    ASSERT_TRUE(serve(44100, 2));
    const int frames = 44100 / 3;
    const std::string path = dir.write("loop.wav", noise(2, frames, 44100));
    const auto file = floatsof(path);
    TestWindow p;
    p.start(QString::fromStdString(path));
    p.m_loop->setChecked(true);
    server->record();
    spin(1000);
    p.OnPlay();
    ASSERT_TRUE(p.playing());
    spin(1500);
    EXPECT_TRUE(p.playing());
    p.m_loop->setChecked(false);
    ASSERT_TRUE(spin(30000, [&] { return !p.playing() && p.enabled(idplay); }));
    spin(1500);
    const auto got = stretches(server->recorded(), 2, 44100);
    ASSERT_EQ(got.size(), 1u);
    const std::size_t times = got[0].size() / file.size();
    EXPECT_GE(times, 4u);
    EXPECT_EQ(got[0].size(), times * file.size()); // whole plays of the file
    std::vector<float> expect;
    for (std::size_t i = 0; i < times; ++i) expect.insert(expect.end(), file.begin(), file.end());
    EXPECT_EQ(got[0], expect);
    EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
}

// The player's keys: Ctrl+P plays and stops (the place kept), Home goes back to the start while
// stopped; Space still presses the focused button.
TEST_F(Playback, CtrlPPlaysAndStopsAndHomeRewinds) {
    ASSERT_TRUE(serve(44100, 2));
    const std::string path = dir.write("keys.wav", noise(2, 44100 * 3, 44100));
    TestWindow p;
    p.start(QString::fromStdString(path));
    p.show();
    QApplication::setActiveWindow(&p);
    auto* stop = static_cast<QPushButton*>(p.control(idstop));
    stop->setFocus();
    QTest::keyClick(stop, Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(p.playing());
    spin(500);
    QTest::keyClick(stop, Qt::Key_P, Qt::ControlModifier);
    EXPECT_FALSE(p.playing());
    EXPECT_GT(p.status().position, 0u);
    p.control(idopen)->setFocus();
    QTest::keyClick(p.control(idopen), Qt::Key_Home);
    spin(50);
    EXPECT_EQ(p.status().position, 0u);
    EXPECT_EQ(p.slider(), 0);
    EXPECT_TRUE(p.boxes.isEmpty()) << p.boxes.join('|').toStdString();
}
