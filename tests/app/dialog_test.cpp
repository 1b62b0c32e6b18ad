// The player's window without a screen: start-up, Open and the format display, and the ways out.
#include "fixtures.h"

#include "app/conventionrow.h"
#include "app/decoderrow.h"
#include "app/exporter.h"
#include "app/formattext.h"
#include "app/kelvatonDlg.h"
#include "app/loudnessrow.h"
#include "app/meters.h"
#include "app/speakerrow.h"
#include "fields.h"
#include "player/playstate.h"
#include "qtmain.h"
#include "readfaults.h"
#include "session/choices.h"
#include "sfsys/osbind.h"
#include "sfsys/sfsysint.h"
#include "snd/sndint.h"
#include "testwindow.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

using fx::Bytes;
using fx::chunk;
using fx::fmtbody;
using fx::riff;

namespace {

Bytes bformat(std::uint16_t channels, std::uint32_t frames = 100, std::uint32_t rate = 48000) {
    return riff({chunk("fmt ", fx::fmtextbody(channels, rate, 16, 16, 0, fx::guid_bpcm)),
                 chunk("data", Bytes().zeros(std::size_t(frames) * channels * 2))});
}

Bytes pcm(std::uint16_t channels, std::uint32_t frames = 100, std::uint32_t rate = 44100) {
    return riff({chunk("fmt ", fmtbody(1, channels, rate, 16)),
                 chunk("data", Bytes().zeros(std::size_t(frames) * channels * 2))});
}

Bytes withpeaks(std::initializer_list<std::pair<float, std::uint32_t>> peaks) {
    auto channels = static_cast<std::uint16_t>(peaks.size());
    return riff({chunk("fmt ", fmtbody(1, channels, 44100, 16)),
                 chunk("PEAK", fx::peakbody(1, 0, peaks)),
                 chunk("data", Bytes().zeros(std::size_t(channels) * 200))});
}

// Noise from one direction in this convention (its channel order), 16-bit; a .amb when amb.
Bytes encoded(const std::vector<std::array<double, 2>>& at, int order, field::Convention c,
              bool amb) {
    const auto channels = static_cast<std::uint16_t>((order + 1) * (order + 1));
    Bytes data;
    for (float v : fx::encodedat(at, order, c, 48000, 4))
        data.le16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767))));
    return riff({chunk("fmt ", amb ? fx::fmtextbody(channels, 48000, 16, 16, 0, fx::guid_bpcm)
                                   : fmtbody(1, channels, 48000, 16)),
                 chunk("data", data)});
}

class Dialog : public ::testing::Test {
  protected:
    void SetUp() override { traced.clear(); }
    fx::TempDir dir;
    QString put(const std::string& name, const Bytes& bytes) {
        return QString::fromStdString(dir.write(name, bytes));
    }
};

} // namespace

TEST_F(Dialog, StartupWithoutANameAsksAndCancelLeavesTheTemplate) {
    TestWindow d;
    d.start();
    EXPECT_EQ(d.asked, 1);
    EXPECT_EQ(d.title, "Select Soundfile");
    EXPECT_TRUE(d.filter.startsWith("WAVE/AIF/AMB files (*.wav,*.aif,*.aiff,*.amb,*.ambi)"));
    EXPECT_EQ(d.text(idformat), "B-format(3rd Horiz., 2nd height)");
    for (int id : {idlength, idname, idchannels, idrate, idpeaks}) EXPECT_EQ(d.text(id), "") << id;
    EXPECT_EQ(d.status().sndfd, -1);
    EXPECT_TRUE(d.messages.isEmpty());
    auto* slider = static_cast<QSlider*>(d.control(idslider));
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 1000);
    EXPECT_EQ(slider->tickInterval(), 100);
}

TEST_F(Dialog, CommandLineNameInQuotesWithASpace) {
    QString name = put("my take.amb", bformat(4, 48000));
    TestWindow d;
    d.cmdline = "\"" + name + "\"";
    d.start();
    EXPECT_EQ(d.asked, 0);
    ASSERT_TRUE(d.messages.isEmpty()) << d.messages.join('|').toStdString();
    EXPECT_EQ(d.cmdline, "");
    EXPECT_EQ(d.text(idname), name);
    EXPECT_EQ(d.text(idlength), "1.00");
    EXPECT_EQ(d.text(idrate), "48000");
    EXPECT_EQ(d.text(idchannels), "4");
    EXPECT_EQ(d.text(idformat), "B-format(1st)");
    EXPECT_EQ(d.initial_dir, QString::fromStdString(dir.path()));
    EXPECT_GE(d.status().sndfd, 4000);
    EXPECT_EQ(d.playback().file().samples, 4 * 48000);
    EXPECT_TRUE((d.playback().file().layout == field::Layout::fuma));
    ASSERT_NE(d.status().ringslots, 0u);
    EXPECT_EQ(d.status().ringslots, std::uint32_t(player::playslots(48000, 4)));
    EXPECT_EQ(d.status().ringready, 0u); // nothing read ahead until Play

    // the next Open asks, starting in the command-line name's folder
    d.OnOpen();
    EXPECT_EQ(d.asked, 1);
    EXPECT_EQ(d.dir, QString::fromStdString(dir.path()));
}

TEST_F(Dialog, FailureMessages) {
    Bytes analysis = riff(
        {chunk("fmt ", fmtbody(3, 1, 44100, 32)),
         fx::sfiflist(fx::proparea(fx::propentry("original sampsize", Bytes().le32(16)) +
                                       fx::propentry("original sample rate", Bytes().le32(44100)) +
                                       fx::propentry("arate", Bytes().f32le(86.0f)) +
                                       fx::propentry("analwinlen", Bytes().le32(1024)) +
                                       fx::propentry("decfactor", Bytes().le32(8)),
                                   256)),
         chunk("data", Bytes().zeros(64))});
    Bytes badheader =
        riff({chunk("fmt ", fmtbody(3, 1, 44100, 32)),
              fx::sfiflist(fx::proparea(fx::propentry("arate", Bytes().f32le(22050)), 64)),
              chunk("data", Bytes().zeros(64))});
    std::filesystem::create_directory(dir.file("folder.wav"));
    struct Case {
        const char* what;
        QString name;
        const char* message;
        QString trace;   // empty: nothing traced
        const char* why; // the reason beside the message
    } cases[] = {
        {"missing", QString::fromStdString(dir.file("missing.wav")), nullptr, "\nSFile not found\n",
         "There is no file of that name."},
        {"a folder", QString::fromStdString(dir.file("folder.wav")), nullptr, "\n*\n",
         "It is a folder, not a file."},
        {"no extension", put("take", pcm(2)), nullptr, "\n*\n", "has no soundfile extension"},
        {"not a soundfile", put("text.wav", Bytes().text("just some text, no RIFF")), nullptr,
         "\nInternal error: can't find file type\n", "not a WAVE, AIFF or AIFC soundfile"},
        {"header", put("bad.wav", badheader), "Cannot read Soundfile header",
         "\nProperty not defined in file\n", "Property not defined in file"},
        {"analysis", put("ana.wav", analysis), "Unsupported file format", "", "not plain samples"},
        {"empty", put("empty.wav", pcm(2, 0)), "Cannot read Soundfile size", "\n*\n", ""},
    };
    for (auto& c : cases) {
        TestWindow d;
        d.start();
        traced.clear();
        d.open(c.name);
        ASSERT_EQ(d.messages.size(), 1) << c.what;
        EXPECT_EQ(d.messages[0], c.message ? QString(c.message) : "Cannot open Soundfile " + c.name)
            << c.what;
        EXPECT_EQ(d.captions[0], "Kelvaton");
        ASSERT_EQ(d.details.size(), 1) << c.what;
        EXPECT_TRUE(d.details[0].contains(c.why)) << c.what << ": " << d.details[0].toStdString();
        if (c.trace.isEmpty()) {
            EXPECT_TRUE(traced.isEmpty()) << c.what;
        } else if (c.trace != "\n*\n") {
            EXPECT_EQ(traced, QStringList{c.trace}) << c.what;
        } else { // whatever the last SFSYS error was
            ASSERT_EQ(traced.size(), 1) << c.what;
            EXPECT_TRUE(traced[0].startsWith('\n') && traced[0].endsWith('\n'));
        }
        EXPECT_EQ(d.status().sndfd, -1) << c.what;
        EXPECT_EQ(sndcheckfd(4000), -1) << c.what; // the refused file was closed again
    }
}

TEST_F(Dialog, NoMemoryClosesBothFilesAndClearsTheFields) {
    QString first = put("a.wav", pcm(2));
    QString second = put("b.wav", pcm(4));
    TestWindow d;
    d.start();
    d.open(first);
    ASSERT_GE(d.status().sndfd, 4000);
    d.nomemory = true;
    d.open(second);
    EXPECT_EQ(d.messages, QStringList{" No Memory!"});
    EXPECT_EQ(d.status().sndfd, -1);
    EXPECT_EQ(d.status().ringslots, 0u);
    EXPECT_EQ(sndcheckfd(4000), -1);
    EXPECT_EQ(sndcheckfd(4001), -1);
    for (int id : {idlength, idname, idformat, idchannels, idrate, idpeaks})
        EXPECT_EQ(d.text(id), "") << id;
}

// The window's texts about a file, from its properties alone.
TEST_F(Dialog, AiffFilesShowLikeWaveFiles) {
    TestWindow d;
    d.start();
    d.open(put("take.aif", fx::form("AIFF", {fx::chunkbe("COMM", fx::commbody(2, 22050, 24, 22050)),
                                             fx::ssnd(Bytes().zeros(22050 * 6))})));
    d.open(put(
        "float.aifc",
        fx::form("AIFC", {fx::fver(), fx::chunkbe("COMM", fx::commc(1, 48000, 32, 96000, "fl32")),
                          fx::ssnd(Bytes().zeros(48000 * 4))})));
    EXPECT_TRUE(d.messages.isEmpty()) << d.messages.join('|').toStdString();
    EXPECT_EQ(d.text(idrate), "96000");
    EXPECT_EQ(d.text(idchannels), "1");
    EXPECT_EQ(d.text(idlength), "0.50");
    EXPECT_EQ(d.text(idformat), "PCM");
}

TEST_F(Dialog, DecodeBox) {
    TestWindow d;
    d.start();
    d.open(put("b4.amb", bformat(4)));
    EXPECT_TRUE(d.decode()->isEnabled());
    EXPECT_TRUE(d.decode()->isChecked());
    d.open(put("p4.wav", pcm(4)));
    EXPECT_TRUE(d.decode()->isEnabled());
    EXPECT_FALSE(d.decode()->isChecked());
    d.decode()->setChecked(true);
    d.open(put("b3.amb", bformat(3)));
    EXPECT_FALSE(d.decode()->isEnabled());
    EXPECT_TRUE(d.decode()->isChecked()); // tick left as it was
    EXPECT_FALSE(d.status().decoding);
}

TEST_F(Dialog, PeakLevelsAndLength) {
    TestWindow d;
    d.start();
    d.open(put("peaks.wav", withpeaks({{0.0f, 1}, {1.0f, 2}, {0.5f, 3}})));
    EXPECT_EQ(d.text(idpeaks), "-inf 0.00 -6.02 ");
    d.open(put("nopeaks.wav", pcm(3, 44100)));
    EXPECT_EQ(d.text(idpeaks), "");
    EXPECT_EQ(d.text(idlength), "1.00");
    EXPECT_EQ(d.playback().file().seconds, 1.0);
    // an odd sample left over is dropped before the division
    Bytes odd =
        riff({chunk("fmt ", fmtbody(1, 2, 8000, 16)), chunk("data", Bytes().zeros(16000 * 2 + 2))});
    d.open(put("odd.wav", odd));
    EXPECT_EQ(d.playback().file().samples, 16001);
    EXPECT_EQ(d.text(idlength), "1.00");
    EXPECT_TRUE(d.messages.isEmpty());
}

TEST_F(Dialog, CancelledOpenKeepsTheFileAndItsFields) {
    TestWindow d;
    d.start();
    d.open(put("b4.amb", bformat(4)));
    int fd = d.status().sndfd;
    QString name = d.text(idname);
    d.OnOpen(); // no answer: cancelled
    EXPECT_EQ(d.status().sndfd, fd);
    EXPECT_EQ(d.text(idname), name);
    EXPECT_EQ(d.text(idformat), "B-format(1st)");
    EXPECT_TRUE(d.decode()->isChecked());
    EXPECT_EQ(d.initial_dir, QString::fromStdString(dir.path()));
    // a refused file keeps it too
    d.open(put("empty.wav", pcm(2, 0)));
    EXPECT_EQ(d.status().sndfd, fd);
    EXPECT_EQ(d.text(idname), name);
}

TEST_F(Dialog, ControlsSitWhereTheTemplatePutsThem) {
    // x, y, width, height in dialog units, as the template gives them
    const int expect[][5] = {
        {idclose, 360, 7, 50, 14},       {idslider, 7, 94, 403, 22},
        {idopen, 7, 8, 50, 14},          {idplay, 58, 8, 50, 14},
        {idstop, 108, 8, 50, 14},        {idlength, 277, 60, 49, 11},
        {idnamelabel, 7, 27, 42, 8},     {idname, 53, 27, 357, 11},
        {idformatgroup, 7, 41, 403, 49}, {idformatlabel, 13, 56, 47, 8},
        {idformat, 62, 55, 105, 11},     {idchannelslabel, 172, 56, 31, 8},
        {idchannels, 208, 55, 14, 11},   {idratelabel, 230, 48, 44, 8},
        {idrate, 277, 48, 30, 11},       {idpeakslabel, 10, 75, 34, 8},
        {idpeaks, 46, 75, 362, 10},      {iddecode, 348, 55, 41, 10},
        {idabout, 291, 7, 50, 14},       {idrewind, 158, 8, 50, 14},
        {idlengthlabel, 230, 62, 43, 9},
    };
    TestWindow d;
    QFontMetrics fm(d.font());
    const int alphabet =
        fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const double bx = ((alphabet + 51) / 52) / 4.0, by = fm.height() / 8.0;
    QList<QWidget*> order;
    for (auto& e : expect) {
        QWidget* w = d.control(e[0]);
        ASSERT_NE(w, nullptr) << e[0];
        QRect r = w->geometry();
        EXPECT_NEAR(r.x(), e[1] * bx, 1) << e[0];
        EXPECT_NEAR(r.y(), e[2] * by, 1) << e[0];
        EXPECT_NEAR(r.width(), e[3] * bx, 1) << e[0];
        EXPECT_NEAR(r.height(), e[4] * by, 1) << e[0];
        if (w->focusPolicy() & Qt::TabFocus) order << w;
    }
    EXPECT_NEAR(d.width(), 416 * bx, 1);
    // the template's 127 units, then the level meters' strip of 88, the loudness, volume,
    // rotation, loudspeaker and queue rows of 14 each
    EXPECT_NEAR(d.height(), (127 + 88 + 14 + 14 + 14 + 14 + 14 + 4) * by, 1);
    EXPECT_NEAR(d.meters->mapTo(&d, QPoint(0, 0)).y(), 127 * by, 1);
    // creation order is the tab order: Close, slider, Open, Play, Stop, Decode, About, Rewind
    QList<int> ids;
    for (QWidget* w : order) ids << w->property("dlgid").toInt();
    EXPECT_EQ(ids,
              (QList<int>{idclose, idslider, idopen, idplay, idstop, iddecode, idabout, idrewind}));
    for (int i = 0; i + 1 < order.size(); ++i) {
        QWidget* next = order[i]->nextInFocusChain();
        while (!(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
        EXPECT_EQ(next, order[i + 1]) << i;
    }
    EXPECT_TRUE(static_cast<QPushButton*>(d.control(idclose))->isDefault());
    EXPECT_EQ(static_cast<QPushButton*>(d.control(idclose))->text(), "Close");
}

TEST_F(Dialog, AboutBox) {
    TestWindow d;
    QString seen;
    QTimer::singleShot(0, [&] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            seen = w->windowTitle();
            for (auto* l : w->findChildren<QLabel*>())
                if (!l->text().isEmpty()) seen += "|" + l->text();
            w->close();
        }
    });
    d.OnSysCommand(0x0010, 0);
    EXPECT_EQ(seen, "About kelvaton|Kelvaton Version 0.95");
}

TEST_F(Dialog, EachWayOfEndingClosesAndReleases) {
    QString name = put("b4.amb", bformat(4));
    for (int way = 0; way < 3; ++way) {
        int result = -1;
        {
            TestWindow d;
            d.cmdline = name;
            QTimer::singleShot(100, [&] {
                ASSERT_GE(d.status().sndfd, 4000);
                if (way == 0) static_cast<QPushButton*>(d.control(idclose))->click();
                if (way == 1) d.close();
                if (way == 2) {
                    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                    QCoreApplication::sendEvent(&d, &escape);
                }
            });
            result = d.DoModal();
            EXPECT_FALSE(d.isVisible()) << way;
        }
        EXPECT_EQ(result, way == 0 ? QDialog::Accepted : QDialog::Rejected) << way;
        EXPECT_EQ(sndcheckfd(4000), -1) << way;
        EXPECT_EQ(sfgetfile(1000), nullptr) << way;
    }
}

// What a screen reader finds: every control named, the value fields after their labels, the
// position as a percentage of the file, and the controls in reading order.
TEST_F(Dialog, ScreenReadersFindNamesValuesAndReadingOrder) {
    TestWindow d;
    d.answers << put("quad.amb", bformat(4, 48000));
    d.start();
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&d);
    ASSERT_NE(window, nullptr);
    // In reading order, through the unnamed pane the rows scroll in.
    QStringList names;
    std::function<void(QAccessibleInterface*)> read = [&](QAccessibleInterface* parent) {
        for (int i = 0; i < parent->childCount(); ++i) {
            QAccessibleInterface* c = parent->child(i);
            if (c->text(QAccessible::Name).isEmpty())
                read(c);
            else
                names << c->text(QAccessible::Name);
        }
    };
    read(window);
    const QStringList reading = {"Open",           "Play",          "Stop",
                                 "Rewind",         "About",         "Close",
                                 "Soundfile: ",    "Soundfile",     "Format Information",
                                 "Sample Rate:",   "Sample Rate",   "Stream format:",
                                 "Stream format",  "Channels:",     "Channels",
                                 "Decode",         "Length(secs):", "Length(secs)",
                                 "Headphones",     "Loop",          "PEAK(dB):",
                                 "PEAK(dB)",       "Position",      "Time",
                                 "Level meters",   "Loudness",      "Loudness of the file",
                                 "Measure file",   "Volume:",       "Volume",
                                 "Volume in dB",   "Mute",          "More",
                                 "Rotation:",      "Yaw",           "Yaw",
                                 "Pitch",          "Pitch",         "Roll",
                                 "Roll",           "Recentre",      "Head tracker",
                                 "Loudspeakers:",  "Square",        "Speakers",
                                 "Previous",       "Next",          "Add...",
                                 "Sound field map"};
    EXPECT_EQ(names, reading) << names.join('|').toStdString();

    QAccessibleInterface* rate = QAccessible::queryAccessibleInterface(d.control(idrate));
    EXPECT_EQ(rate->text(QAccessible::Name), "Sample Rate");
    EXPECT_EQ(rate->text(QAccessible::Value), "48000");
    QAccessibleInterface* position = QAccessible::queryAccessibleInterface(d.control(idslider));
    ASSERT_NE(position->valueInterface(), nullptr);
    EXPECT_EQ(position->role(), QAccessible::Slider);
    d.OnPlaybackPos(24000, 0); // half of a one-second file
    EXPECT_DOUBLE_EQ(position->valueInterface()->currentValue().toDouble(), 50.0);
    EXPECT_EQ(position->valueInterface()->maximumValue().toDouble(), 100.0);
    EXPECT_EQ(position->text(QAccessible::Value), "50.0%");
    QAccessibleInterface* time = QAccessible::queryAccessibleInterface(d.timelabel());
    EXPECT_EQ(time->text(QAccessible::Value), "0:00.5 / 0:01.0");
}

// The window from the keyboard alone: Space and Enter press the button that has the focus.
namespace {
// Clicks More... and then the menu's item of this text (in a submenu too), as a user does; false
// when the menu had no such item (it is closed then).
bool choosefrommenu(TestWindow& d, const QString& text) {
    QPushButton* more = nullptr;
    for (QPushButton* b : d.findChildren<QPushButton*>())
        if (b->accessibleName() == "More") more = b;
    if (!more) return false;
    bool found = false;
    QTimer pick;
    QObject::connect(&pick, &QTimer::timeout, &d, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        pick.stop();
        std::function<QAction*(QMenu*)> search = [&](QMenu* m) -> QAction* {
            for (QAction* a : m->actions()) {
                if (a->text() == text) return a;
                if (a->menu())
                    if (QAction* inside = search(a->menu())) return inside;
            }
            return nullptr;
        };
        QAction* item = search(menu);
        found = item != nullptr;
        menu->close();
        if (item) item->trigger();
    });
    pick.start(10);
    more->click();
    return found;
}
} // namespace

// What the menu under More... chooses: the design method designs the layout in use again, the
// head-related set is the one the next Play renders with, and Resume is ticked.
TEST_F(Dialog, TheMenuUnderMoreChoosesWhatTheRightClickDoes) {
    TestWindow d;
    d.start(put("third.amb", bformat(16)));
    ASSERT_TRUE(d.speakerrow()->usepreset(layoutchoice("allrad", "4+7+0")));
    ASSERT_TRUE(choosefrommenu(d, "EPAD (energy-preserving)"));
    EXPECT_EQ(d.choices().design, "epad");
    EXPECT_EQ(d.speakerrow()->box()->currentText(), "EPAD: 4+7+0 (7.0.4)");
    ASSERT_TRUE(choosefrommenu(d, "MIT_KEMAR_normal_pinna.sofa"));
    EXPECT_EQ(d.choices().hrtf, "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa");
    ASSERT_TRUE(choosefrommenu(d, "Default (MIT_KEMAR_normal_pinna.sofa)"));
    EXPECT_EQ(d.choices().hrtf, "");
    ASSERT_TRUE(choosefrommenu(d, "Resume each file where it was left"));
    EXPECT_TRUE(d.choices().resume);
    EXPECT_FALSE(choosefrommenu(d, "No such command"));
    EXPECT_TRUE(d.boxes.isEmpty()) << d.boxes.join('|').toStdString();
}

// Every control a user can reach says what it does when the pointer rests on it.
TEST_F(Dialog, EveryControlHasATip) {
    TestWindow d;
    d.start(put("quad.amb", bformat(4)));
    int controls = 0;
    for (QWidget* w : d.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&d) ||
            !(qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSlider*>(w) ||
              qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w)))
            continue;
        if (w->parentWidget() && qobject_cast<QAbstractSpinBox*>(w->parentWidget())) continue;
        ++controls;
        EXPECT_FALSE(w->toolTip().isEmpty())
            << w->accessibleName().toStdString() << " " << w->metaObject()->className();
    }
    EXPECT_GE(controls, 15);
}

TEST_F(Dialog, KeysPressTheFocusedButton) {
    TestWindow d;
    d.start(); // asks once and is cancelled
    d.show();
    d.activateWindow();
    auto* open = static_cast<QPushButton*>(d.control(idopen));
    for (int key : {Qt::Key_Space, Qt::Key_Return}) {
        open->setFocus();
        const int before = d.asked;
        QTest::keyClick(open, static_cast<Qt::Key>(key));
        EXPECT_EQ(d.asked, before + 1) << key;
    }
}

namespace {
Bytes extensible(std::uint16_t channels, std::uint32_t mask) {
    return riff({chunk("fmt ", fx::fmtextbody(channels, 48000, 16, 16, mask, fx::guid_pcm)),
                 chunk("data", Bytes().zeros(std::size_t(channels) * 200))});
}

QStringList meterlabels(const TestWindow& d) {
    QStringList labels;
    for (ChannelMeter* m : d.meters->meters()) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(m);
        labels << a->text(QAccessible::Name);
        EXPECT_EQ(a->valueInterface()->currentValue().toDouble(), -60.0); // silent until played
    }
    return labels;
}
} // namespace

// A meter per channel, named by what the channel is.
TEST_F(Dialog, MetersAreLabelledByWhatEachChannelIs) {
    struct Case {
        const char* name;
        Bytes file;
        QStringList labels;
    } cases[] = {
        {"quad.amb", bformat(4), {"W", "X", "Y", "Z"}},
        {"horiz2.amb", bformat(5), {"W", "X", "Y", "U", "V"}},
        {"third.amb", bformat(16), QString("W X Y Z R S T U V K L M N O P Q").split(' ')},
        {"surround.wav", extensible(6, 0x3F), {"FL", "FR", "FC", "LFE", "BL", "BR"}},
        {"sides.wav", extensible(2, 0x600), {"SL", "SR"}},
        {"short.wav", extensible(4, 0x3), {"FL", "FR", "3", "4"}},
        {"plain.wav", pcm(3), {"1", "2", "3"}},
    };
    TestWindow d;
    d.start();
    for (auto& c : cases) {
        d.open(put(c.name, c.file));
        EXPECT_EQ(meterlabels(d), c.labels) << c.name;
    }
}

// The clip mark lights at full scale and stays lit until a click on it (or the next Play).
TEST_F(Dialog, ClipMarkHoldsUntilClickedAway) {
    TestWindow d;
    d.answers << put("stereo.wav", pcm(2));
    d.start();
    d.show();
    d.meters->setlevels({1.0f, 0.999f});
    ChannelMeter* left = d.meters->meters()[0];
    EXPECT_TRUE(left->clipped());
    EXPECT_FALSE(d.meters->meters()[1]->clipped());
    d.meters->setlevels({0.1f, 0.1f});
    EXPECT_TRUE(left->clipped());
    QTest::mouseClick(left, Qt::LeftButton, {}, QPoint(left->width() / 2, 3));
    EXPECT_FALSE(left->clipped());
}

namespace {
// Two channels of 24-bit samples, or of 32-bit containers, each frame given as 32-bit words whose
// top bytes are stored (20 or 24 valid bits; 32 for 32-bit integers).
Bytes twochannels(std::uint16_t container, std::uint16_t valid, const std::uint8_t* guid,
                  std::initializer_list<std::uint32_t> words) {
    Bytes data;
    for (std::uint32_t w : words) {
        if (container == 24)
            data.u8(std::uint8_t(w >> 8)).u8(std::uint8_t(w >> 16)).u8(std::uint8_t(w >> 24));
        else
            data.le32(w);
    }
    return riff(
        {chunk("fmt ", fx::fmtextbody(2, 48000, container, valid, 0, guid)), chunk("data", data)});
}
} // namespace

// The clip mark lights at each format's largest code, of either sign, and not one code below.
TEST_F(Dialog, ClipMarkLightsAtEachFormatsFullScale) {
    struct Case {
        const char* what;
        std::uint16_t container, valid;
        std::uint32_t top, below, bottom; // 32-bit words: largest, one code less, most negative
    } cases[] = {
        {"16-bit", 16, 16, 0x7FFF0000u, 0x7FFE0000u, 0x80000000u},
        {"24-bit", 24, 24, 0x7FFFFF00u, 0x7FFFFE00u, 0x80000000u},
        {"24 in 32", 32, 24, 0x7FFFFF00u, 0x7FFFFE00u, 0x80000000u},
        {"20 in 24", 24, 20, 0x7FFFF000u, 0x7FFFE000u, 0x80000000u},
        {"32-bit", 32, 32, 0x7FFFFFFFu, 0x7FFFFE00u, 0x80000000u}, // a float tells no finer
    };
    for (const auto& c : cases) {
        Bytes file = c.container == 16
                         ? riff({chunk("fmt ", fmtbody(1, 2, 48000, 16)),
                                 chunk("data", Bytes()
                                                   .le16(std::uint16_t(c.top >> 16))
                                                   .le16(std::uint16_t(c.bottom >> 16))
                                                   .le16(std::uint16_t(c.below >> 16))
                                                   .le16(std::uint16_t(c.below >> 16)))})
                         : twochannels(c.container, c.valid, fx::guid_pcm,
                                       {c.top, c.bottom, c.below, c.below});
        const QString name = put("full.wav", file);
        std::vector<float> read(4);
        const int fd = sndopenfile(QFile::encodeName(name).constData(), 1, 0);
        ASSERT_EQ(sndreadfloats(read.data(), 4, fd, 0), 4) << c.what;
        sndclosefile(fd);
        TestWindow d;
        d.answers << name;
        d.start();
        d.meters->setlevels({std::fabs(read[0]), std::fabs(read[1])});
        EXPECT_TRUE(d.meters->meters()[0]->clipped()) << c.what << " +full scale " << read[0];
        EXPECT_TRUE(d.meters->meters()[1]->clipped()) << c.what << " -full scale " << read[1];
        d.meters->clearclips();
        d.meters->setlevels({std::fabs(read[2]), std::fabs(read[3])});
        EXPECT_FALSE(d.meters->meters()[0]->clipped()) << c.what << " one code below " << read[2];
    }
}

namespace {
QMimeData* urls(const QStringList& names) {
    auto* data = new QMimeData;
    QList<QUrl> list;
    for (const QString& n : names) list << QUrl::fromLocalFile(n);
    data->setUrls(list);
    return data;
}

// Drags the files over the window and drops them: whether the window took the drag.
bool drop(TestWindow& d, const QStringList& names) {
    std::unique_ptr<QMimeData> data(urls(names));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(&d, &enter);
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&d, &dropped);
    return enter.isAccepted();
}

QStringList fields(const TestWindow& d) {
    QStringList out;
    for (int id : {idlength, idname, idformat, idchannels, idrate, idpeaks}) out << d.text(id);
    return out;
}
} // namespace

// A dropped file opens exactly as Open opens it; several are the queue, the first open. (None
// while playing: see the playback tests.)
TEST_F(Dialog, DroppingAFileOpensItAsOpenDoes) {
    const QString quad = put("quad.amb", bformat(4, 4800)), stereo = put("stereo.wav", pcm(2));
    QStringList byopen; // one window at a time, as the program has: SFSYS is the process's
    {
        TestWindow opened;
        opened.answers << quad;
        opened.start();
        byopen = fields(opened);
    }

    TestWindow d;
    d.start(); // cancelled: nothing open
    EXPECT_TRUE(drop(d, {quad, stereo}));
    EXPECT_EQ(fields(d), byopen);
    EXPECT_GE(d.status().sndfd, 4000);
    EXPECT_EQ(meterlabels(d), (QStringList{"W", "X", "Y", "Z"}));
    EXPECT_EQ(d.initial_dir, QString::fromStdString(dir.path()));
    EXPECT_TRUE(d.messages.isEmpty());

    d.open(put("missing.wav", Bytes())); // a refused file says so, as Open would
    EXPECT_TRUE(drop(d, {put("empty.wav", Bytes())}));
    EXPECT_EQ(d.messages.size(), 2);
}

// The peak-hold mark holds 1.5 s, then falls; a louder block lifts it at once.
// Up to sixteen meters side by side; more get narrower, down to a readable width, then scroll.
TEST_F(Dialog, ManyChannelsNarrowTheMetersThenScroll) {
    TestWindow d;
    d.start();
    d.show();
    int previous = 1 << 30;
    for (int channels : {4, 16, 40, 64}) {
        d.open(put("c" + std::to_string(channels) + ".wav",
                   pcm(static_cast<std::uint16_t>(channels))));
        const auto& m = d.meters->meters();
        ASSERT_EQ(int(m.size()), channels);
        EXPECT_LE(m[0]->width(), previous);
        EXPECT_GE(m[0]->width(), 14);
        previous = m[0]->width();
        const bool scrolls = m.back()->geometry().right() > d.meters->width();
        EXPECT_EQ(scrolls, channels == 64) << channels;
    }
}

// Headphones sits beside Decode, comes after every template control in the tab order, starts
// unticked, and takes Decode's place while ticked.
TEST_F(Dialog, HeadphonesBoxStandsInForDecode) {
    TestWindow d;
    d.answers << put("quad.amb", bformat(4));
    d.start();
    QCheckBox* phones = d.m_headphones;
    EXPECT_EQ(phones->text(), "Headphones");
    EXPECT_FALSE(phones->isChecked());
    QWidget* next = d.control(idrewind)->nextInFocusChain();
    while (!(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
    EXPECT_EQ(next, phones);
    EXPECT_TRUE(d.decode()->isEnabled());
    phones->setChecked(true);
    EXPECT_FALSE(d.decode()->isEnabled());
    d.open(put("quad2.amb", bformat(4)));
    EXPECT_FALSE(d.decode()->isEnabled());
    phones->setChecked(false);
    EXPECT_TRUE(d.decode()->isEnabled());
    EXPECT_TRUE(d.decode()->isChecked());
}

// The file's loudness on request, measured on a thread of its own while the window goes on: a
// -20 dBFS tone in both channels reads -20.0 LUFS; Open cancels a measurement under way.
TEST_F(Dialog, TheFilesLoudnessOnRequest) {
    Bytes data;
    for (int i = 0; i < 48000 * 20; ++i) {
        const float v = float(0.1 * std::sin(2 * M_PI * 1000.0 * i / 48000));
        data.f32le(v).f32le(v);
    }
    const QString tone =
        put("tone.wav", riff({chunk("fmt ", fmtbody(3, 2, 48000, 32)), chunk("data", data)}));
    TestWindow d;
    d.cmdline = tone;
    d.start();
    LoudnessRow* row = d.loudnessrow();
    row->measure();
    EXPECT_TRUE(row->measuring());
    QElapsedTimer clock;
    clock.start();
    while (row->measuring() && clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    EXPECT_EQ(row->filefigures()->text().left(22), "File: I -20.0 LUFS, LR")
        << row->filefigures()->text().toStdString();
    row->measure();
    d.open(tone);
    EXPECT_FALSE(row->measuring());

    // Silence has no loudness: a dash, never -inf or a figure far below the gate.
    d.open(put("silence.wav", pcm(2, 48000)));
    row->measure();
    clock.restart();
    while (row->measuring() && clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    EXPECT_EQ(row->filefigures()->text(), "File: I - LUFS, LRA 0.0 LU, TP - dBTP");
}

// Export asks where, beside the file, under a title that says what it writes (as Play would
// deliver the file now); Cancel in its progress leaves no partial file and no message; a folder
// that is not there is said; a dismissed dialog and a plain file write nothing.
TEST_F(Dialog, ExportAsksWhereAndCanBeCancelled) {
    TestWindow d;
    const QString amb = put("long.amb", bformat(4, 48000 * 30));
    d.start(amb);
    const std::string out = dir.file("out.wav");
    bool cancelled = false;
    // Cancel pressed as soon as the progress shows.
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, &d, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* progress = qobject_cast<QProgressDialog*>(w);
                progress && progress->isVisible() && !cancelled)
                progress->cancel(), cancelled = true;
    });
    // The export runs on a worker: reads held back keep it under way when Cancel comes.
    auto cancelledexport = [&] {
        cancelled = false;
        press.start(1);
        d.answers << QString::fromStdString(out);
        fx::ReadFaults slow;
        slow.slowevery = 1;
        slow.delayms = 20;
        fx::UseFiles use(&slow);
        d.OnExport();
    };
    cancelledexport();
    EXPECT_EQ(d.title, "Export the speaker feeds"); // Decode is ticked for B-format
    EXPECT_EQ(d.dir.toStdString() + "/", dir.file(""));
    press.stop();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(std::filesystem::exists(out));

    d.OnExport(); // the file dialog dismissed
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(d.boxes.isEmpty()) << d.boxes.join('|').toStdString();

    d.answers << QString::fromStdString(dir.file("none/out.wav"));
    d.OnExport();
    ASSERT_EQ(d.boxes.size(), 1);
    EXPECT_TRUE(d.boxes[0].startsWith("Kelvaton: Cannot export ")) << d.boxes[0].toStdString();

    d.m_headphones->setChecked(true);
    d.answers << QString::fromStdString(out);
    d.OnExport();
    EXPECT_EQ(d.title, "Export for headphones");
    ASSERT_EQ(d.boxes.size(), 2);
    EXPECT_EQ(d.boxes[1], "Kelvaton: Exported " + QString::fromStdString(out) +
                              ": 2 channels at 48000 Hz, 30.00 s, 11.5 MB");
    const int fd = sndopenfile(out.c_str(), 0, 0);
    SndProps props{};
    ASSERT_EQ(sndreadheader(fd, &props), 1);
    EXPECT_EQ(props.channels, 2);
    EXPECT_EQ(sndgetsize64(fd), 2 * 48000 * 30);
    sndclosefile(fd);

    // Export over that file, cancelled: it stays as it was. A name no soundfile is opened by is
    // refused before the file of that name is touched. No unfinished file is left beside them.
    const std::vector<std::uint8_t> kept = fx::readall(out);
    cancelledexport();
    press.stop();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(fx::readall(out), kept);
    const std::string mp3 = dir.write("final.mp3", fx::Bytes().text("a song"));
    d.boxes.clear();
    d.answers << QString::fromStdString(mp3);
    d.OnExport();
    ASSERT_EQ(d.boxes.size(), 1);
    EXPECT_TRUE(d.boxes[0].contains("unknown sound file type")) << d.boxes[0].toStdString();
    EXPECT_EQ(fx::readall(mp3).size(), 6u);
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("")))
        EXPECT_NE(entry.path().filename().string().rfind(".kelvaton-", 0), 0u) << entry.path();

    d.open(put("stereo.wav", pcm(2)));
    const int asked = d.asked;
    d.OnExport();
    EXPECT_EQ(d.asked, asked);
}

// A plain file of nine or more channels whose first seconds' levels look like ambiX is offered as
// ambiX, and the button plays it so at once; other levels, silence and four channels (quad
// recordings) are left alone. The menu's choice applies to the open file at once too.
TEST_F(Dialog, PlainFilesWhoseLevelsSayAmbixAreOffered) {
    const struct {
        const char* name;
        Bytes file;
        const char* button; // nullptr: none offered
        const char* taken;
    } cases[] = {
        {"third.wav", encoded({{20, 0}}, 3, field::Convention::sn3d, false),
         "Play as ambiX (3rd order)", "ambiX(3rd)"},
        {"n3d.wav", encoded({{20, 0}}, 2, field::Convention::n3d, false), nullptr, nullptr},
        {"silent.wav", pcm(16, 48000, 48000), nullptr, nullptr},
        {"quad.wav", encoded({{20, 0}}, 1, field::Convention::sn3d, false), nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestWindow d;
        d.start(put(c.name, c.file));
        EXPECT_EQ(d.text(idformat), "PCM");
        QElapsedTimer clock;
        clock.start();
        while (d.core().busy() && clock.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(10);
        }
        QCoreApplication::processEvents();
        QPushButton* button = d.conventionrow()->button();
        if (!c.button) {
            EXPECT_TRUE(!button || !button->isVisibleTo(&d));
            continue;
        }
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisibleTo(&d));
        EXPECT_EQ(button->text(), c.button);
        EXPECT_TRUE(d.conventionrow()->line()->text().startsWith("Its levels look like ambiX"));
        button->click();
        EXPECT_EQ(d.text(idformat), c.taken);
        EXPECT_TRUE(d.choices().ambix);
        EXPECT_FALSE(button->isVisibleTo(&d));
    }
    TestWindow d;
    d.start(put("nine.wav", pcm(9)));
    EXPECT_EQ(d.text(idformat), "PCM");
    d.setambix(true);
    EXPECT_EQ(d.text(idformat), "ambiX(2nd)");
    d.setambix(false);
    EXPECT_EQ(d.text(idformat), "PCM");
}

// Plain files of (N + 1)^2 channels, N = 1 to 7, are ambiX only when the user says so; the meters
// of a 64-channel one are numbered by ACN and say their order to a screen reader.
TEST_F(Dialog, AmbixFilesByChoice) {
    TestWindow d;
    d.start();
    d.open(put("four.wav", pcm(4)));
    EXPECT_EQ(d.text(idformat), "PCM");
    d.choices().ambix = true;
    struct Case {
        std::uint16_t channels;
        const char* label;
    } cases[] = {{4, "ambiX(1st)"},  {9, "ambiX(2nd)"},  {16, "ambiX(3rd)"},
                 {25, "ambiX(4th)"}, {36, "ambiX(5th)"}, {49, "ambiX(6th)"},
                 {64, "ambiX(7th)"}, {5, "PCM"},         {65, "PCM"}};
    for (auto& c : cases) {
        d.open(put("a" + std::to_string(c.channels) + ".wav", pcm(c.channels)));
        EXPECT_EQ(d.text(idformat), c.label) << c.channels;
    }
    d.open(put("a64.wav", pcm(64)));
    const auto& meters = d.meters->meters();
    ASSERT_EQ(meters.size(), 64u);
    EXPECT_EQ(meters[63]->label(), ""); // on hover: each order's first ACN is shown
    EXPECT_EQ(meters[49]->label(), "49");
    EXPECT_EQ(meters[63]->toolTip(), "ACN 63, order 7");
    EXPECT_EQ(meters[63]->accessibleName(), "ACN 63, order 7");
    EXPECT_EQ(meters[9]->accessibleName(), "ACN 9, order 3");
    d.open(put("four.wav", pcm(4)));
    EXPECT_EQ(meterlabels(d), (QStringList{"ACN 0, order 0", "ACN 1, order 1", "ACN 2, order 1",
                                           "ACN 3, order 1"}));
    EXPECT_TRUE(d.decode()->isChecked()); // the square decoder takes first-order ambiX too
    d.open(put("quad.amb", bformat(4)));
    EXPECT_EQ(d.text(idformat), "B-format(1st)"); // B-format by its header stays FuMa
}

// Plain four-channel files taken as A-format by choice: the format line says how, the meters name
// the capsules; B-format and other channel counts stay as they are; a calibration that cannot be
// used is said beside the format.
TEST_F(Dialog, AFormatFilesByChoice) {
    TestWindow d;
    d.start();
    d.choices().aformat = "tetra:14.7";
    d.open(put("four.wav", pcm(4)));
    EXPECT_EQ(d.text(idformat), "A-format (tetrahedral, 14.7 mm)");
    EXPECT_EQ(meterlabels(d), (QStringList{"capsule front left up", "capsule front right down",
                                           "capsule back left down", "capsule back right up"}));
    EXPECT_EQ(d.meters->meters()[0]->label(), "FLU");
    EXPECT_TRUE(d.decode()->isChecked()); // the square decodes the field made of them
    d.open(put("quad.amb", bformat(4)));
    EXPECT_EQ(d.text(idformat), "B-format(1st)");
    d.open(put("two.wav", pcm(2)));
    EXPECT_EQ(d.text(idformat), "PCM");
    d.choices().aformat = "/nonexistent/cal.wav";
    d.open(put("four.wav", pcm(4)));
    EXPECT_EQ(d.text(idformat),
              "PCM (not A-format: /nonexistent/cal.wav: No such file or directory)");
}

// The time display, and the times --start takes.
// --start opens the named file there, or at its start after saying a time is past its end.
TEST_F(Dialog, StartTimeOpensTheFileThere) {
    const QString name = put("quad.amb", bformat(4, 48000));
    for (double start : {0.25, 2.0}) {
        TestWindow d;
        d.cmdline = name;
        d.start_secs = start;
        d.start();
        const bool inside = start <= 1.0;
        EXPECT_EQ(d.status().position, inside ? std::uint32_t(start * 48000) : 0u) << start;
        EXPECT_EQ(sndgetpos(d.status().sndfd), inside ? int(start * 48000) * 4 : 0) << start;
        EXPECT_EQ(d.messages.size(), inside ? 0 : 1) << start;
        if (!inside) {
            EXPECT_TRUE(d.messages[0].startsWith("--start 2 is past the end"));
        }
        EXPECT_EQ(static_cast<QSlider*>(d.control(idslider))->value(), inside ? 250 : 0);
    }
}

// A FIFO given as the head-related set is refused at once, never waited on.
TEST_F(Dialog, HrtfThatIsNoRegularFileIsRefusedAtOnce) {
    TestWindow d;
    d.answers << put("quad.amb", bformat(4));
    d.start();
    const std::string fifo = dir.file("set.sofa");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    d.m_headphones->setChecked(true);
    d.choices().hrtf = fifo;
    d.OnPlay();
    EXPECT_FALSE(d.playback().playing());
    EXPECT_EQ(d.messages, QStringList{"Cannot load HRTF: " + QString::fromStdString(fifo) +
                                      ": not a regular file"});
}

// A head-related set that cannot be had says so at Play, and nothing plays.
TEST_F(Dialog, MissingHrtfStopsPlay) {
    TestWindow d;
    d.answers << put("quad.amb", bformat(4));
    d.start();
    d.m_headphones->setChecked(true);
    d.choices().hrtf = "/nonexistent/mine.sofa";
    d.OnPlay();
    EXPECT_FALSE(d.playback().playing());
    EXPECT_EQ(d.messages,
              QStringList{"Cannot load HRTF: /nonexistent/mine.sofa: No such file or directory"});
    EXPECT_FALSE(d.status().streamopen);
}

// Loudspeakers: a preset chosen with the file dialog decodes the open B-format file (Decode
// ticked, the speakers listed with their channels and directions); one that cannot be read is
// refused with its line, and the square stays.
TEST_F(Dialog, LoudspeakerPresetsChosenOrRefused) {
    TestWindow d;
    d.answers << put("nine.amb", bformat(9));
    d.start();
    const QString good =
        put("tri.ambdec", Bytes().text("/version 3\n/dec/chan_mask b\n/dec/freq_bands "
                                       "1\n/dec/speakers 3\n/dec/coeff_scale sn3d\n"
                                       "/speakers/{\nadd_spkr 1 2 0 0 out_1\nadd_spkr 2 2 120 0 "
                                       "out_2\nadd_spkr 3 2 -120 0 out_3\n/}\n"
                                       "/matrix/{\norder_gain 1 1\nadd_row 0.3 0 0.6\nadd_row 0.3 "
                                       "0.5 -0.3\nadd_row 0.3 -0.5 -0.3\n/}\n"
                                       "/end\n"));
    const QString bad =
        put("bad.ambdec", Bytes().text("/version 3\n/dec/chan_mask b\n/dec/nonsense 1\n"));
    auto* choice = d.findChild<QComboBox*>();
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->currentText(), "Square");
    EXPECT_FALSE(d.decode()->isEnabled()); // nine channels: no square for them

    const int other = choice->findData("*other");
    d.answers << good;
    choice->setCurrentIndex(other);
    emit choice->activated(other);
    EXPECT_EQ(d.filter, "AmbDec presets (*.ambdec);;All files (*)");
    EXPECT_EQ(choice->currentText(), "tri.ambdec");
    EXPECT_TRUE(d.decode()->isEnabled());
    EXPECT_TRUE(d.decode()->isChecked());
    EXPECT_EQ(d.playback().speakerfeeds(), 3);
    EXPECT_TRUE(d.messages.isEmpty()) << d.messages.join('|').toStdString();

    d.answers << bad;
    emit choice->activated(choice->findData("*other"));
    ASSERT_EQ(d.messages.size(), 1);
    EXPECT_EQ(d.messages[0],
              "Cannot load decoder: " + bad + ": line 3: unknown key: /dec/nonsense");
    EXPECT_EQ(choice->currentText(), "tri.ambdec"); // the one before stays
    EXPECT_TRUE(d.usepreset({}));
    EXPECT_EQ(choice->currentText(), "Square");
    EXPECT_EQ(d.playback().speakerfeeds(), 0);
}

// Decoders designed from layouts under Loudspeakers: a standard one by name (for the open file's
// order, its quality and warnings told to a screen reader, kept with the recent presets), a JSON
// file through "Design from a layout...", and a malformed one refused with where and why.
TEST_F(Dialog, DecodersDesignedFromLayouts) {
    TestWindow d;
    d.answers << put("nine.amb", bformat(9));
    d.start();
    auto* choice = d.findChild<QComboBox*>();
    ASSERT_NE(choice, nullptr);
    const int named = choice->findText("Design for 4+7+0 (7.0.4)");
    ASSERT_GE(named, 0);
    choice->setCurrentIndex(named);
    emit choice->activated(named);
    EXPECT_TRUE(d.messages.isEmpty()) << d.messages.join('|').toStdString();
    EXPECT_EQ(choice->currentText(), "AllRAD: 4+7+0 (7.0.4)");
    EXPECT_EQ(d.playback().speakerfeeds(), 12);
    EXPECT_TRUE(d.decode()->isChecked());
    QLabel* speakers = nullptr;
    for (QLabel* l : d.findChildren<QLabel*>())
        if (l->accessibleName() == "Speakers") speakers = l;
    ASSERT_NE(speakers, nullptr);
    EXPECT_TRUE(speakers->text().startsWith("12 speakers, order 2 (AllRAD): 1: 30")) // the file's
        << speakers->text().toStdString();
    EXPECT_TRUE(speakers->accessibleDescription().startsWith("energy within "));
    EXPECT_TRUE(speakers->accessibleDescription().contains("above the horizon"));
    EXPECT_TRUE(speakers->accessibleDescription().contains("note: no speaker below the horizon"));
    // The picture of it, with the same words.
    DecoderPicture* picture = nullptr;
    for (QWidget* w : d.findChildren<QWidget*>())
        if (auto* p = dynamic_cast<DecoderPicture*>(w)) picture = p;
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(picture->isVisibleTo(&d));
    EXPECT_EQ(picture->image().size(), QSize(72, 36));
    EXPECT_EQ(picture->accessibleDescription(), speakers->accessibleDescription());

    const QString rig = put("rig.json", Bytes().text(R"({"LoudspeakerLayout": {"Loudspeakers": [
        {"Azimuth": 45, "Elevation": 0, "Channel": 1}, {"Azimuth": -45, "Elevation": 0, "Channel": 2},
        {"Azimuth": 135, "Elevation": 0, "Channel": 3}, {"Azimuth": -135, "Elevation": 0, "Channel": 4},
        {"Azimuth": 0, "Elevation": 60, "Channel": 5}]}})"));
    const QString bad = put("bad.json", Bytes().text(R"({"LoudspeakerLayout": {"Loudspeakers": [
        {"Azimuth": 45, "Channel": 1}]}})"));
    d.answers << rig;
    emit choice->activated(choice->findData("*layout"));
    EXPECT_EQ(d.filter, "Loudspeaker layouts (*.json *.ambdec);;All files (*)");
    EXPECT_EQ(choice->currentText(), "AllRAD: rig.json");
    EXPECT_EQ(d.playback().speakerfeeds(), 5);
    // Saved as a preset (the right-click menu's entry), which reads back.
    const std::string saved = dir.file("rig.ambdec");
    d.answers << QString::fromStdString(saved);
    ASSERT_NE(d.playback().design(), nullptr);
    exportdecoder(d, d.playback().design()->preset);
    EXPECT_EQ(d.title, "Save the designed decoder");
    field::AmbdecPreset back;
    std::string why;
    ASSERT_TRUE(field::loadambdec(saved, &back, &why)) << why;
    EXPECT_EQ(back.speakers.size(), 5u);
    d.answers << bad;
    emit choice->activated(choice->findData("*layout"));
    ASSERT_EQ(d.messages.size(), 1);
    EXPECT_EQ(d.messages[0], "Cannot load decoder: " + bad + ": loudspeaker 1: no \"Elevation\"");
    EXPECT_EQ(choice->currentText(), "AllRAD: rig.json");
    EXPECT_EQ(d.speakerrow()->recent.first(), "layout:allrad:" + rig);
    EXPECT_TRUE(d.usepreset({}));
    EXPECT_FALSE(picture->isVisibleTo(&d));
}

// Under a locale whose decimal mark is a comma (German, generated here as a user's system has it)
// every preset Debian ships still loads: the numbers of a preset are not the user's language.
TEST_F(Dialog, PresetsLoadUnderADecimalCommaLocale) {
    const char* env = std::getenv("KELVATON_AMBDEC_PRESETS");
    const std::string presets = env ? env : "/usr/share/ambdec/presets";
    if (!std::filesystem::is_directory(presets)) GTEST_SKIP() << "no AmbDec presets here";
    const std::string locales = dir.file("locales");
    std::filesystem::create_directories(locales);
    const std::string make = "localedef -i de_DE -f UTF-8 " + locales + "/de_DE.UTF-8 2>/dev/null";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no German locale source here";
    const std::string before = std::setlocale(LC_ALL, nullptr);
    ::setenv("LOCPATH", locales.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    EXPECT_EQ(std::strtod("1,5", nullptr), 1.5); // the comma is the decimal mark now
    TestWindow d;
    d.start();
    int loaded = 0;
    for (const auto& entry : std::filesystem::directory_iterator(presets)) {
        if (entry.path().extension() != ".ambdec") continue;
        EXPECT_TRUE(d.usepreset(QString::fromStdString(entry.path().string())))
            << entry.path() << ": " << d.messages.join('|').toStdString();
        ++loaded;
    }
    std::setlocale(LC_ALL, before.c_str());
    ::unsetenv("LOCPATH");
    EXPECT_GT(loaded, 50);
    EXPECT_TRUE(d.messages.isEmpty()) << d.messages.join('|').toStdString();
}

// A file of very many channels at a high rate reads at most 64 MiB ahead (and never fewer than
// four blocks), where a second and a half of it would be a gigabyte.
TEST_F(Dialog, WideFilesReadAheadWithinTheirBound) {
    struct Case {
        std::uint16_t channels;
        std::uint32_t rate;
        std::uint32_t blocks;
    } cases[] = {{1024, 192000, 4}, {256, 192000, 16}, {4, 192000, 64}, {2, 44100, 17}};
    for (const Case& c : cases) {
        TestWindow d;
        d.start();
        d.open(put("wide.wav", pcm(c.channels, 10, c.rate)));
        ASSERT_TRUE(d.status().fileopen) << c.channels << " " << d.messages.join('|').toStdString();
        EXPECT_EQ(d.status().ringslots, c.blocks) << c.channels;
        EXPECT_LE(std::int64_t(d.status().ringslots) * c.channels * 4096 * 4,
                  std::max<std::int64_t>(std::int64_t(64) << 20, 4LL * c.channels * 4096 * 4));
    }
}

// The whole file's levels on request: ambiX samples in a .amb are said to be ambiX in ACN's order,
// with a button that plays them so; taken, the format says so and the levels agree. N3D in a plain
// file taken as ambiX is offered as N3D; a mixed-order .amb, which ambiX cannot hold, is offered
// nothing. Nothing changes before the button is pressed.
TEST_F(Dialog, TheWholeFilesLevelsAreSaidAndTheirConventionTaken) {
    const struct {
        const char* name;
        Bytes file;
        bool ambix;
        const char* format;
        const char* said;
        const char* button; // nullptr: none
        const char* taken;  // the format once taken
        const char* after;
    } cases[] = {
        {"acn.amb", encoded({{20, 0}}, 1, field::Convention::sn3d, true), false, "B-format(1st)",
         "The levels look like ambiX (SN3D): first order 1.00x W; FuMa gives 2x. The channel order "
         "looks like ACN's: 88% of the first order on the channel taken as Z",
         "Play as ambiX (SN3D)", "ambiX(1st), read as ambiX (SN3D)",
         "The levels agree with ambiX (SN3D): first order 1.00x W"},
        {"n3d.wav", encoded({{-70, 10}}, 2, field::Convention::n3d, false), true, "ambiX(2nd)",
         "The levels look like N3D: first order 3.00x W; ambiX (SN3D) gives 1x", "Play as N3D",
         "ambiX(2nd), read as N3D", "The levels agree with N3D: first order 3.00x W"},
        {"fuma.amb", encoded({{20, 0}}, 1, field::Convention::fuma, true), false, "B-format(1st)",
         "The levels agree with FuMa: first order 2.00x W", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestWindow d;
        d.choices().ambix = c.ambix;
        d.start(put(c.name, c.file));
        EXPECT_EQ(d.text(idformat), c.format);
        const int height = d.height();
        d.OnCheckConvention();
        ConventionRow* row = d.conventionrow();
        ASSERT_NE(row->line(), nullptr);
        EXPECT_TRUE(row->line()->isVisibleTo(&d));
        EXPECT_EQ(row->line()->text(), c.said);
        EXPECT_GT(d.height(), height);
        EXPECT_EQ(d.text(idformat), c.format);
        if (!c.button) {
            EXPECT_TRUE(!row->button() || !row->button()->isVisibleTo(&d));
            continue;
        }
        ASSERT_NE(row->button(), nullptr);
        ASSERT_TRUE(row->button()->isVisibleTo(&d));
        EXPECT_EQ(row->button()->text(), c.button);
        row->button()->click();
        EXPECT_EQ(d.text(idformat), c.taken);
        EXPECT_FALSE(row->line()->isVisibleTo(&d));
        EXPECT_FALSE(row->button()->isVisibleTo(&d));
        d.OnCheckConvention();
        EXPECT_EQ(row->line()->text(), c.after);
        EXPECT_FALSE(row->button()->isVisibleTo(&d));
        EXPECT_TRUE(d.boxes.isEmpty()) << d.boxes.join('|').toStdString();
    }
    // Five channels of FuMa (second order, horizontal) at ambiX's levels: nothing to take.
    TestWindow d;
    Bytes five;
    for (int i = 0; i < 4800; ++i) {
        const double s = 3000 * std::sin(0.05 * i);
        for (double v : {s, s, 0.0, 0.0, 0.0}) five.le16(std::uint16_t(std::int16_t(v)));
    }
    d.start(put("five.amb", riff({chunk("fmt ", fx::fmtextbody(5, 48000, 16, 16, 0, fx::guid_bpcm)),
                                  chunk("data", five)})));
    d.OnCheckConvention();
    ASSERT_NE(d.conventionrow()->line(), nullptr);
    EXPECT_EQ(d.conventionrow()->line()->text().left(42),
              "The levels look like ambiX (SN3D): first o");
    EXPECT_TRUE(!d.conventionrow()->button() || !d.conventionrow()->button()->isVisibleTo(&d));
}
