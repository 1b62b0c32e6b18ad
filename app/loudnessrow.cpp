/*
 * Keeps one label on the loudness of what is playing and another on a measurement of the whole
 * file, run as the session's job. measure hands the job to core.run and sets scanning; while that
 * is set, progress writes to the second label, until the job's end or cancel clears it. Opening,
 * closing, a change of playing and destruction all go through cancel, so a measurement is not left
 * running past the state it was started for.
 */
#include "app/loudnessrow.h"

#include "app/dialogtemplate.h"
#include "field/chain.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {
// Below -70 (the absolute gate) there is nothing to measure: silence shows as a dash, not as
// -inf or a figure such as -191.3.
QString lufs(double v) { return v >= -70 ? QString::number(v, 'f', 1) : QString("-"); }
} // namespace

LoudnessRow::LoudnessRow(QWidget* w, session::Session& ss, std::function<bool()> d)
    : window(w), core(ss), decode(std::move(d)), live(new QLabel(w)), whole(new QLabel(w)),
      button(new QPushButton("Measure file", w)) {
    // Read as fields: a name, and the text as their value.
    for (QLabel* l : {live, whole}) l->setProperty("kelvatonfield", true);
    live->setAccessibleName("Loudness");
    whole->setAccessibleName("Loudness of the file");
    button->setEnabled(false);
    button->setToolTip("Measure the whole file's loudness (EBU R128) as Play would deliver it now, "
                       "on a thread of its own");
    QObject::connect(button, &QPushButton::clicked, w, [this] { measure(); });
}

// The job's end callback holds this, so a measurement under way must be ended before the row goes.
LoudnessRow::~LoudnessRow() { cancel(); }

void LoudnessRow::place(int y) {
    live->setGeometry(dialogunits(window->font(), 7, y + 1, 170, 10));
    whole->setGeometry(dialogunits(window->font(), 180, y + 1, 175, 10));
    button->setGeometry(dialogunits(window->font(), 358, y, 52, 12));
}

void LoudnessRow::fileopened(const session::FileFacts&) {
    cancel();
    live->setText("Loudness: not playing");
    whole->clear();
    button->setEnabled(true);
}

void LoudnessRow::fileclosed() {
    cancel();
    live->clear();
    whole->clear();
    button->setEnabled(false);
}

void LoudnessRow::playingchanged(bool playing) {
    // Stop ends a measurement, and so does Play, which may open the file again to measure it.
    const bool heardany = showing;
    cancel();
    // With this false the next mail is written even if its figures equal those kept in shown. The
    // old value is read first, as it tells whether the playback now ending gave a figure.
    showing = false;
    if (!playing) {
        // A Play that failed or ended before anything was measured leaves no figure to keep.
        if (!heardany && !live->text().isEmpty()) live->setText("Loudness: not playing");
        return;
    }
    live->setText("Loudness: measuring");
}

// Leaves the label alone when normalising is off. The sign is kept: a gain of 2.5 shows as
// "Normalised: +2.5 dB".
void LoudnessRow::normalised(const session::Normalization& n) {
    if (n.on)
        whole->setText(
            QString(n.limited ? "Normalised, held by the true peak: %1 dB" : "Normalised: %1 dB")
                .arg(QString::asprintf("%+.1f", n.gain)));
}

void LoudnessRow::heard(const session::Mail& m) {
    if (!m.hasloudness) return;
    const double now[3] = {m.momentary, m.shortterm, m.integrated};
    // Two mails with the same figures, -inf included, leave the text alone; showing makes sure the
    // first mail is written whatever shown holds.
    if (showing && std::equal(now, now + 3, shown)) return;
    std::copy(now, now + 3, shown);
    showing = true;
    live->setText(QString("Loudness: M %1, S %2, I %3 LUFS")
                      .arg(lufs(m.momentary), lufs(m.shortterm), lufs(m.integrated)));
}

void LoudnessRow::measure() {
    cancel();
    const std::string name = core.filename();
    // Planned once, here, and copied into the job with the name, so that later changes to the
    // controls do not reach a measurement under way.
    const field::ChainSetup setup = core.plan(decode()).setup;
    // The job writes these figures and the end callback reads them; shared ownership keeps them
    // alive as long as either needs them.
    auto figures = std::make_shared<field::LoudnessFigures>();
    const bool started = core.run(
        "Measuring the file",
        [name, setup, figures](const session::Progress& progress, std::string* why) {
            return field::measurefile(name, setup, figures.get(), why, progress);
        },
        [this, figures](const session::JobEnd& end) {
            // From here on progress and cancel leave the label alone, so the result stays in view.
            scanning = false;
            const field::LoudnessFigures& f = *figures;
            if (end.ok) {
                QString text = QString("File: I %1 LUFS, LRA %2 LU, TP %3 dBTP")
                                   .arg(lufs(f.integrated), QString::number(f.range, 'f', 1),
                                        lufs(f.truepeak));
                if (f.hasw) text += QString(", W %1 LUFS").arg(lufs(f.w));
                whole->setText(text);
            } else {
                whole->setText("Cannot measure the file: " + QString::fromStdString(end.why));
            }
        });
    // With no job started, scanning stays false and the label keeps its text.
    if (!started) return;
    scanning = true;
    whole->setText("Measuring the file: 0%");
}

void LoudnessRow::progress(const session::JobProgress& p) {
    if (scanning) whole->setText(QString("Measuring the file: %1%").arg(int(p.done * 100)));
}

void LoudnessRow::cancel() {
    // Without this test each Open or Stop would cancel the session's job and write over a finished
    // result.
    if (!scanning) return;
    // Cleared before the session is told, with the text set after it, so that the label ends on
    // the cancellation whatever that call sets off.
    scanning = false;
    core.cancel();
    whole->setText("Measurement cancelled");
}
