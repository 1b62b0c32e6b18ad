#include "app/loudnessrow.h"

#include "app/dialogtemplate.h"
#include "field/chain.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {
QString lufs(double v) { return std::isfinite(v) ? QString::number(v, 'f', 1) : QString("-inf"); }
} // namespace

struct LoudnessRow::Scan {
    std::atomic<bool> cancel{false}, done{false};
    std::atomic<int> percent{0};
    bool ok = false;
    field::LoudnessFigures figures;
    std::string why;
    std::thread thread;
};

LoudnessRow::LoudnessRow(QWidget* w, player::Player& p, std::function<player::PlayRequest()> r)
    : window(w), player(p), request(std::move(r)), live(new QLabel(w)), whole(new QLabel(w)),
      button(new QPushButton("Measure file", w)), poll(new QTimer(w)) {
    // Read as fields: a name, and the text as their value.
    for (QLabel* l : {live, whole}) l->setProperty("kelvatonfield", true);
    live->setAccessibleName("Loudness");
    whole->setAccessibleName("Loudness of the file");
    button->setEnabled(false);
    QObject::connect(button, &QPushButton::clicked, w, [this] { measure(); });
    QObject::connect(poll, &QTimer::timeout, w, [this] {
        if (!scan) return;
        if (scan->done.load(std::memory_order_acquire))
            finished();
        else
            whole->setText(QString("Measuring the file: %1%").arg(scan->percent.load()));
    });
}

LoudnessRow::~LoudnessRow() { cancel(); }

void LoudnessRow::place(int y) {
    live->setGeometry(dialogunits(window->font(), 7, y + 1, 170, 10));
    whole->setGeometry(dialogunits(window->font(), 180, y + 1, 175, 10));
    button->setGeometry(dialogunits(window->font(), 358, y, 52, 12));
}

void LoudnessRow::fileopened(const player::FileFacts&) {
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
    cancel();
    showing = false;
    if (!playing) return;
    const player::Normalization& n = player.normalization();
    live->setText("Loudness: measuring");
    if (n.on)
        whole->setText(
            QString(n.limited ? "Normalised, held by the true peak: %1 dB" : "Normalised: %1 dB")
                .arg(QString::asprintf("%+.1f", n.gain)));
}

void LoudnessRow::heard(const player::Mail& m) {
    if (!m.hasloudness) return;
    const double now[3] = {m.momentary, m.shortterm, m.integrated};
    if (showing && std::equal(now, now + 3, shown)) return;
    std::copy(now, now + 3, shown);
    showing = true;
    live->setText(QString("Loudness: M %1, S %2, I %3 LUFS")
                      .arg(lufs(m.momentary), lufs(m.shortterm), lufs(m.integrated)));
}

void LoudnessRow::measure() {
    cancel();
    const std::string name = player.filename();
    const field::ChainSetup setup = player.chainsetup(request());
    scan = std::make_unique<Scan>();
    Scan* s = scan.get();
    whole->setText("Measuring the file: 0%");
    s->thread = std::thread([s, name, setup] {
        s->ok = field::measurefile(name, setup, &s->figures, &s->why, [s](double done) {
            s->percent.store(int(done * 100), std::memory_order_relaxed);
            return !s->cancel.load(std::memory_order_relaxed);
        });
        s->done.store(true, std::memory_order_release);
    });
    poll->start(100);
}

void LoudnessRow::finished() {
    poll->stop();
    scan->thread.join();
    const field::LoudnessFigures& f = scan->figures;
    if (scan->ok) {
        QString text =
            QString("File: I %1 LUFS, LRA %2 LU, TP %3 dBTP")
                .arg(lufs(f.integrated), QString::number(f.range, 'f', 1), lufs(f.truepeak));
        if (f.hasw) text += QString(", W %1 LUFS").arg(lufs(f.w));
        whole->setText(text);
    } else {
        whole->setText("Cannot measure the file: " + QString::fromStdString(scan->why));
    }
    scan.reset();
}

void LoudnessRow::cancel() {
    if (!scan) return;
    scan->cancel.store(true, std::memory_order_relaxed);
    scan->thread.join();
    poll->stop();
    scan.reset();
    whole->setText("Measurement cancelled");
}
