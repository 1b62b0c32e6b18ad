#include "app/meters.h"

#include "field/ambisonics.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double ticks[] = {0, -6, -12, -20, -40, -60};
constexpr qint64 holdms = 1500;   // the peak-hold mark stays this long
constexpr double falldbps = 20.0; // then falls this fast
constexpr int fallinterval = 50;  // ms between steps of the fall once the levels stop
constexpr int minwidth = 14;      // narrowest readable meter; more channels scroll
constexpr int maxwidth = 36;
constexpr int clipheight = 6; // the clip mark above the bar
constexpr int gap = 2;

const double minusinf = -std::numeric_limits<double>::infinity();

// Where the bar of a meter (or the strip's scale) lies within a widget of the given height.
int bartop() { return clipheight + 2 * gap; }
int barbottom(const QWidget* w) { return w->height() - w->fontMetrics().height() - gap; }
// The deflection of the IEC 60268-18 peak meter scale, 0..100: wider near full scale, where the
// decibels that matter are, than at the quiet end.
double deflection(double db) {
    if (db < -60) return (std::max(db, -70.0) + 70) * 0.25;
    if (db < -50) return (db + 60) * 0.5 + 2.5;
    if (db < -40) return (db + 50) * 0.75 + 7.5;
    if (db < -30) return (db + 40) * 1.5 + 15;
    if (db < -20) return (db + 30) * 2.0 + 30;
    return (std::min(db, 0.0) + 20) * 2.5 + 50;
}
int ypos(const QWidget* w, double db) {
    const double floor = deflection(meterfloor);
    const double f = (100 - deflection(std::clamp(db, meterfloor, 0.0))) / (100 - floor);
    return bartop() + int(std::lround(f * (barbottom(w) - bartop())));
}

// The speakers of the extensible channel mask, bit by bit.
const char* const speakers[] = {"FL", "FR", "FC", "LFE", "BL",  "BR",  "FLC", "FRC", "BC",
                                "SL", "SR", "TC", "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};

} // namespace

QStringList channellabels(const SndProps& props, std::uint32_t chanmask, field::Layout layout) {
    const int n = props.channels;
    QStringList labels;
    if (layout == field::Layout::fuma) {
        if (n == 2) return {"L", "R"}; // UHJ stereo
        if (const auto* components = field::fumalayout(n)) {
            for (int c : *components) labels << field::fumacomponents[c].name;
            return labels;
        }
    } else if (layout == field::Layout::ambix) {
        for (int c = 0; c < n; ++c) labels << QString::number(c);
        return labels;
    } else if (props.headerformat == sfformatwavex && chanmask != 0) {
        for (int bit = 0; bit < 18 && labels.size() < n; ++bit)
            if (chanmask & (1u << bit)) labels << speakers[bit];
    }
    for (int c = int(labels.size()); c < n; ++c) labels << QString::number(c + 1);
    return labels;
}

QStringList channelnames(const SndProps& props, std::uint32_t chanmask, field::Layout layout) {
    QStringList names = channellabels(props, chanmask, layout);
    if (layout == field::Layout::ambix)
        for (int c = 0; c < int(names.size()); ++c)
            names[c] = QString("ACN %1, order %2").arg(c).arg(field::orderofacn(c));
    return names;
}

double leveldb(float level) { return level > 0.0f ? 20.0 * std::log10(double(level)) : minusinf; }

ChannelMeter::ChannelMeter(const QString& label, const QString& accessible, QColor behind,
                           QWidget* parent)
    : QWidget(parent), name(label), shade(behind), current(minusinf), held(minusinf) {
    setFocusPolicy(Qt::NoFocus);
    setProperty("kelvatonmeter", true); // before the name: naming makes its accessible interface
    setAccessibleName(accessible);
    setToolTip(accessible);
}

void ChannelMeter::setlevel(float linear, qint64 now) {
    current = leveldb(linear);
    if (linear >= full) clip = true; // full scale or beyond
    if (current >= held) {
        held = current;
        heldat = now;
    }
    update();
}

void ChannelMeter::fall(qint64 now) {
    if (held == minusinf || now - heldat <= holdms) return;
    const double fallen = held - falldbps * double(now - heldat - holdms) / 1000.0;
    if (fallen <= std::max(current, meterfloor)) {
        held = current > meterfloor ? current : minusinf;
        heldat = now;
    } else {
        held = fallen;
        heldat = now - holdms; // keeps falling from here
    }
    update();
}

void ChannelMeter::silence() {
    current = held = minusinf;
    update();
}

void ChannelMeter::clearclip() {
    clip = false;
    update();
}

QRect ChannelMeter::barrect() const {
    return QRect(gap, bartop(), width() - 2 * gap, barbottom(this) - bartop());
}

void ChannelMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect bar = barrect();
    p.fillRect(bar, QColor(0x20, 0x24, 0x28));
    if (current > meterfloor) {
        const int top = ypos(this, current);
        // Green up to -12 dBFS, amber to -6, red above.
        struct Band {
            double from, to;
            QColor colour;
        } bands[] = {{meterfloor, -12, QColor(0x3c, 0xb3, 0x4a)},
                     {-12, -6, QColor(0xe8, 0xb0, 0x20)},
                     {-6, 0, QColor(0xd8, 0x3a, 0x2a)}};
        for (const auto& b : bands) {
            const int y0 = ypos(this, b.to), y1 = ypos(this, b.from);
            const int from = std::max(y0, top);
            if (from < y1) p.fillRect(QRect(bar.left(), from, bar.width(), y1 - from), b.colour);
        }
    }
    p.setPen(QColor(0x60, 0x66, 0x6c));
    for (double t : ticks) p.drawLine(bar.left(), ypos(this, t), bar.left() + 2, ypos(this, t));
    if (held > meterfloor) {
        p.setPen(QPen(QColor(0xf0, 0xf0, 0xf0), 2));
        p.drawLine(bar.left(), ypos(this, held), bar.right(), ypos(this, held));
    }
    p.fillRect(QRect(gap, gap, width() - 2 * gap, clipheight),
               clip ? QColor(0xff, 0x20, 0x10) : QColor(0x48, 0x4c, 0x50));
    const QRect under(0, barbottom(this), width(), height() - barbottom(this));
    if (shade.isValid()) p.fillRect(under, shade);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(under, Qt::AlignCenter, name);
}

void ChannelMeter::mousePressEvent(QMouseEvent* e) {
    if (e->position().y() <= clipheight + 2 * gap) clearclip();
}

MeterStrip::MeterStrip(QWidget* parent) : QWidget(parent) {
    setAccessibleName("Level meters");
    scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFocusPolicy(Qt::NoFocus);
    inner = new QWidget;
    scroll->setWidget(inner);
    scroll->setWidgetResizable(false);
    clock.start();
    QObject::connect(&falltimer, &QTimer::timeout, this, [this] {
        falltimer.setInterval(fallinterval);
        bool holding = false;
        for (ChannelMeter* m : channelmeters) {
            m->fall(clock.elapsed());
            holding = holding || m->hold() > meterfloor;
        }
        if (!holding) falltimer.stop();
    });
}

void MeterStrip::setlabels(const QStringList& labels, const QStringList& names,
                           const std::vector<int>& orders) {
    for (ChannelMeter* m : channelmeters) delete m;
    channelmeters.clear();
    // Odd orders on a darker ground, so that a row of 64 numbers falls into its orders.
    const QColor odd = palette().color(QPalette::Window).darker(120);
    // Meters too narrow for a number each (more than sixteen of an ambiX file's orders) show
    // each order's first ACN; the rest say theirs on hover and to a screen reader.
    const bool sparse = labels.size() > 16 && orders.size() == std::size_t(labels.size());
    for (int c = 0; c < int(labels.size()); ++c) {
        const bool first =
            !sparse || c == 0 || orders[std::size_t(c)] != orders[std::size_t(c - 1)];
        const QString l = first ? labels[c] : QString();
        const QString name = c < int(names.size()) ? names[c] : labels[c];
        const bool shaded = std::size_t(c) < orders.size() && orders[std::size_t(c)] % 2 == 1;
        channelmeters.push_back(new ChannelMeter(l, name, shaded ? odd : QColor(), inner));
        channelmeters.back()->setfullscale(full);
    }
    layoutmeters();
    for (ChannelMeter* m : channelmeters) m->show();
}

void MeterStrip::setfullscale(float level) {
    full = level;
    for (ChannelMeter* m : channelmeters) m->setfullscale(level);
}

void MeterStrip::setlevels(const std::vector<float>& linear) {
    const qint64 now = clock.elapsed();
    for (std::size_t c = 0; c < channelmeters.size() && c < linear.size(); ++c) {
        channelmeters[c]->setlevel(linear[c], now);
        channelmeters[c]->fall(now);
    }
    // While the levels come the marks fall with them; the clock only takes over when they stop,
    // so that playing wakes the window no more than the levels do.
    falltimer.start(fallinterval * 4);
}

void MeterStrip::silence() {
    falltimer.stop();
    for (ChannelMeter* m : channelmeters) m->silence();
}

void MeterStrip::clearclips() {
    for (ChannelMeter* m : channelmeters) m->clearclip();
}

// Left of the meters, the scale they share.
int scalewidth(const QWidget* w) { return w->fontMetrics().horizontalAdvance("-60") + 6; }

void MeterStrip::layoutmeters() {
    const int left = scalewidth(this);
    const int n = int(channelmeters.size());
    const int available = width() - left;
    const int scrollbar = scroll->horizontalScrollBar()->sizeHint().height();
    int w = n > 0 ? std::clamp(available / n, minwidth, maxwidth) : minwidth;
    const bool scrolls = n * w > available;
    scroll->setGeometry(left, 0, std::max(available, 0), height());
    const int h = height() - (scrolls ? scrollbar : 0);
    inner->resize(std::max(n * w, 1), h);
    for (int c = 0; c < n; ++c) channelmeters[std::size_t(c)]->setGeometry(c * w, 0, w, h);
    update();
}

void MeterStrip::resizeEvent(QResizeEvent*) { layoutmeters(); }

void MeterStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    const int left = scalewidth(this);
    const int h = fontMetrics().height();
    // Level with the meters' own scale, which loses the scroll bar's height when they scroll.
    const QWidget* ref =
        channelmeters.empty() ? static_cast<const QWidget*>(this) : channelmeters.front();
    for (double t : ticks) {
        const int y = ypos(ref, t);
        p.drawText(QRect(0, y - h / 2, left - 4, h), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(int(t)));
    }
}
