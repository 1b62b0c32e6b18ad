#include "app/fieldmap.h"

#include "field/finite.h"

#include <QDateTime>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

QRgb viridis(double t) {
    // Nine stops of matplotlib's viridis (van der Walt and Smith), linearly between.
    static const int stops[9][3] = {{68, 1, 84},    {71, 44, 122},  {59, 81, 139},
                                    {44, 113, 142}, {33, 144, 141}, {39, 173, 129},
                                    {92, 200, 99},  {170, 220, 50}, {253, 231, 37}};
    t = (t > 0 ? std::min(t, 1.0) : 0.0) * 8; // NaN too: the bottom of the scale
    const int i = std::min(int(t), 7);
    const double f = t - i;
    auto mix = [&](int c) {
        return int(std::lround(stops[i][c] + f * (stops[i + 1][c] - stops[i][c])));
    };
    return qRgb(mix(0), mix(1), mix(2));
}

FieldMap::FieldMap(QWidget* parent) : QWidget(parent) {
    setAccessibleName("Sound field map");
    hide();
}

void FieldMap::setorder(int order) {
    mapper.configure(order);
    clear();
    setVisible(order > 0);
}

void FieldMap::setcovariance(const std::vector<float>& c) {
    const auto size = std::size_t(field::covariancesize(mapper.order()));
    if (mapper.order() == 0 || c.size() != size || !field::allfinite(c.data(), c.size())) return;
    if (c == target) return; // the block heard is still the one shown
    target = c;
    if (current.size() != size) current = c;
    fresh = true;
    // Drawn as each block is heard: no clock of its own to wake the window.
    step();
}

void FieldMap::clear() {
    target.clear();
    current.clear();
    shown.clear();
    fresh = false;
    image = QImage();
    picture = QImage();
    setAccessibleDescription({});
    described = -1;
    update();
}

void FieldMap::step() {
    // Drawn once for each block heard, and only while someone can see it.
    const auto size = std::size_t(field::covariancesize(mapper.order()));
    if (!fresh || current.size() != size || !isVisible() || window()->isMinimized()) return;
    fresh = false;
    // Half the way to the newest: smooth between the blocks heard. In double: two entries as
    // large as a float goes are further apart than a float goes.
    for (std::size_t i = 0; i < size; ++i)
        current[i] = float(0.5 * (double(target[i]) + double(current[i])));
    mapper.map(current.data(), &shown);
    const float top = *std::max_element(shown.begin(), shown.end());
    image = QImage(field::MapGrid::columns, field::MapGrid::rows, QImage::Format_RGB32);
    for (int row = 0; row < field::MapGrid::rows; ++row)
        for (int col = 0; col < field::MapGrid::columns; ++col) {
            const float p = shown[std::size_t(row * field::MapGrid::columns + col)];
            const double db = top > 0 && p > 0 ? 10 * std::log10(p / top) : -100;
            // Up at the top, the left (positive azimuth) to the left.
            image.setPixel(field::MapGrid::columns - 1 - col, field::MapGrid::rows - 1 - row,
                           viridis((db + 20) / 20));
        }
    ++steps;
    describe();
    update(plotrect().adjusted(1, 1, -1, -1));
}

QImage FieldMap::scaled(QSize size) const {
    QImage out(size, QImage::Format_RGB32);
    const int w = image.width(), h = image.height();
    if (size.isEmpty() || w == 0 || h == 0) return out;
    // Where each column (and row) of the picture falls between two of the map's, with the weight
    // of the second in 256ths: found once, then whole numbers only.
    struct Between {
        int a, b, t;
    };
    auto between = [](int i, int from, int to) {
        const double f = std::clamp((i + 0.5) * from / to - 0.5, 0.0, from - 1.0);
        const int a = int(f);
        return Between{a, std::min(a + 1, from - 1), int((f - a) * 256 + 0.5)};
    };
    std::vector<Between> columns(std::size_t(size.width()));
    for (int x = 0; x < size.width(); ++x) columns[std::size_t(x)] = between(x, w, size.width());
    auto mix = [](QRgb p, QRgb q, int t) { // per channel, p to q by t/256
        const std::uint32_t rb =
            ((p & 0xFF00FF) * std::uint32_t(256 - t) + (q & 0xFF00FF) * std::uint32_t(t)) >> 8;
        const std::uint32_t g =
            ((p & 0x00FF00) * std::uint32_t(256 - t) + (q & 0x00FF00) * std::uint32_t(t)) >> 8;
        return QRgb(0xFF000000u | (rb & 0xFF00FF) | (g & 0x00FF00));
    };
    for (int y = 0; y < size.height(); ++y) {
        const Between r = between(y, h, size.height());
        const auto* top = reinterpret_cast<const QRgb*>(image.constScanLine(r.a));
        const auto* bottom = reinterpret_cast<const QRgb*>(image.constScanLine(r.b));
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const Between& c = columns[std::size_t(x)];
            line[x] = mix(mix(top[c.a], top[c.b], c.t), mix(bottom[c.a], bottom[c.b], c.t), r.t);
        }
    }
    return out;
}

QString FieldMap::loudesttext() const {
    if (shown.empty()) return {};
    double az, el;
    field::PowerMapper::loudest(shown, &az, &el);
    return QString("loudest: azimuth %1, elevation %2").arg(az).arg(el);
}

void FieldMap::describe() {
    // At most once a second: a screen reader would otherwise talk all the time.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (described >= 0 && now - described < 1000) return;
    described = now;
    setAccessibleDescription(loudesttext());
}

void FieldMap::drawplot(QPainter& p, const QRect& plot) {
    // Smoothed here, bilinearly to four times the grid (the painter's smooth scaling runs on a
    // pool of threads), once for each map: the painter then only stretches that picture, inside
    // the frame.
    if (picturestep != steps) {
        picture = scaled(image.size() * 4);
        picturestep = steps;
    }
    p.drawImage(plot.adjusted(1, 1, -1, -1), picture);
    ++painted;
}

QRect FieldMap::plotrect() const {
    const QFontMetrics fm(font());
    const int left = fm.horizontalAdvance("-90") + 4, bottom = fm.height() + 2;
    return QRect(left, 2, width() - left - 4, height() - bottom - 4);
}

void FieldMap::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    const QRect plot = plotrect();
    // A new map repaints the plot alone (see step): the frame and the axes stay as they are.
    if (!image.isNull() && plot.contains(e->rect())) {
        drawplot(p, plot);
        return;
    }
    p.fillRect(rect(), palette().window());
    const QFontMetrics fm(font());
    if (!image.isNull())
        drawplot(p, plot);
    else
        p.fillRect(plot, QColor(viridis(0)));
    p.setPen(palette().windowText().color());
    p.drawRect(plot.adjusted(0, 0, -1, -1));
    // Azimuth from +180 at the left to -180 at the right, the front in the middle.
    const struct {
        int az;
        const char* name;
    } ticks[] = {{180, "back"}, {90, "left 90"}, {0, "front"}, {-90, "right -90"}, {-180, "back"}};
    for (const auto& t : ticks) {
        const int x = plot.left() + int(std::lround((180.0 - t.az) / 360.0 * (plot.width() - 1)));
        p.drawLine(x, plot.bottom(), x, plot.bottom() + 2);
        const int w = fm.horizontalAdvance(t.name);
        const int at = std::clamp(x - w / 2, plot.left(), plot.right() - w);
        p.drawText(at, plot.bottom() + fm.ascent() + 2, t.name);
    }
    for (int el : {90, 0, -90}) {
        const int y = plot.top() + int(std::lround((90.0 - el) / 180.0 * (plot.height() - 1)));
        const QString text = QString::number(el);
        p.drawText(plot.left() - fm.horizontalAdvance(text) - 3,
                   std::clamp(y + fm.ascent() / 2, plot.top() + fm.ascent(), plot.bottom()), text);
    }
}
