#include "app/fieldmap.h"

#include <QDateTime>
#include <QPainter>

#include <algorithm>
#include <cmath>

QRgb viridis(double t) {
    // Nine stops of matplotlib's viridis (van der Walt and Smith), linearly between.
    static const int stops[9][3] = {{68, 1, 84},    {71, 44, 122},  {59, 81, 139},
                                    {44, 113, 142}, {33, 144, 141}, {39, 173, 129},
                                    {92, 200, 99},  {170, 220, 50}, {253, 231, 37}};
    t = std::clamp(t, 0.0, 1.0) * 8;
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
    if (mapper.order() == 0 || c.size() != 256) return;
    target = c;
    if (current.size() != 256) current = c;
    moving = true;
}

void FieldMap::clear() {
    target.clear();
    current.clear();
    shown.clear();
    moving = false;
    image = QImage();
    setAccessibleDescription({});
    described = -1;
    update();
}

void FieldMap::step() {
    if (!moving || current.size() != 256) return;
    // Half the way to the newest each frame: smooth between the blocks heard.
    float change = 0;
    for (std::size_t i = 0; i < 256; ++i) {
        const float d = 0.5f * (target[i] - current[i]);
        current[i] += d;
        change = std::max(change, std::fabs(d));
    }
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
    if (change == 0) moving = false;
    describe();
    update();
}

QImage FieldMap::scaled(QSize size) const {
    QImage out(size, QImage::Format_RGB32);
    const int w = image.width(), h = image.height();
    for (int y = 0; y < size.height(); ++y) {
        const double fy = std::clamp((y + 0.5) * h / size.height() - 0.5, 0.0, h - 1.0);
        const int y0 = int(fy), y1 = std::min(y0 + 1, h - 1);
        const double ty = fy - y0;
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const double fx = std::clamp((x + 0.5) * w / size.width() - 0.5, 0.0, w - 1.0);
            const int x0 = int(fx), x1 = std::min(x0 + 1, w - 1);
            const double tx = fx - x0;
            auto mix = [&](int (*part)(QRgb)) {
                const double top =
                    part(image.pixel(x0, y0)) * (1 - tx) + part(image.pixel(x1, y0)) * tx;
                const double bottom =
                    part(image.pixel(x0, y1)) * (1 - tx) + part(image.pixel(x1, y1)) * tx;
                return int(std::lround(top * (1 - ty) + bottom * ty));
            };
            line[x] = qRgb(mix(qRed), mix(qGreen), mix(qBlue));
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

void FieldMap::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const QFontMetrics fm(font());
    const int left = fm.horizontalAdvance("-90") + 4, bottom = fm.height() + 2;
    const QRect plot(left, 2, width() - left - 4, height() - bottom - 4);
    if (!image.isNull()) {
        // Scaled here, bilinearly: the painter's smooth scaling runs on a pool of threads.
        p.drawImage(plot.topLeft(), scaled(plot.size()));
        ++painted;
    } else {
        p.fillRect(plot, QColor(viridis(0)));
    }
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
