/*
 * Shows how a designed decoder spreads energy over the sphere, as a picture with the figures in
 * words beside it. refresh() takes the design from the session, makes both widgets on first need
 * and hands the session's preset to showdesign(). That turns the quality grid into an image once,
 * so paintEvent() only has to stretch it and mark the speakers. Without a design both widgets are
 * hidden and the row's height is 0.
 */
#include "app/decoderrow.h"

#include "app/dialogtemplate.h"
#include "app/fieldmap.h"
#include "field/design.h"

#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <cmath>

DecoderPicture::DecoderPicture(QWidget* parent) : QWidget(parent) {
    setAccessibleName("Decoder quality");
    hide();
}

void DecoderPicture::showdesign(const field::AmbdecPreset* preset, const QString& said) {
    speakers.clear();
    // The image is dropped as well as hidden, since paintEvent() takes a null image as nothing to
    // draw.
    if (!preset) {
        picture = {};
        setAccessibleDescription({});
        hide();
        return;
    }
    const field::DecoderQuality q = field::decoderquality(*preset);
    // Energy from 6 dB below the mean to 3 above it, in the map's colours.
    picture = QImage(q.width, q.height, QImage::Format_RGB32);
    for (int row = 0; row < q.height; ++row)
        for (int col = 0; col < q.width; ++col) {
            const double db = q.energydb[std::size_t(row * q.width + col)];
            // The mean, 0 dB, lands at 6 / 9 = 0.67 of the scale; -6 dB and below give 0, and +3
            // dB and above give 1.
            picture.setPixel(col, row, viridis(std::clamp((db + 6) / 9, 0.0, 1.0)));
        }
    // The speakers are judged by the second band's rows when there are two bands, else by the only
    // one. A speaker whose row is all zeros there plays no part and gets no mark.
    const int band = preset->bands == 2 ? 1 : 0;
    for (std::size_t s = 0; s < preset->speakers.size(); ++s) {
        const auto& r = preset->rows[band][s];
        if (std::any_of(r.begin(), r.end(), [](double v) { return v != 0; }))
            speakers.emplace_back(preset->speakers[s].azimuth, preset->speakers[s].elevation);
    }
    setAccessibleDescription(said);
    setToolTip(said);
    QWidget::show();
    update();
}

void DecoderPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (picture.isNull()) return;
    // One pixel less each way, because drawRect() draws its right and bottom edges just outside
    // the rectangle it is given.
    const QRect plot = rect().adjusted(0, 0, -1, -1);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(plot, picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(Qt::black);
    for (const QPointF& s : speakers) {
        // Wraps the azimuth into -180 to 180, so a layout may count either way round: 270 becomes
        // -90 and falls at (180 + 90) / 360 = 0.75 of the width, on the right.
        const double az = std::remainder(s.x(), 360.0);
        const QPointF at(plot.left() + (180 - az) / 360 * plot.width(),
                         plot.top() + (90 - s.y()) / 180 * plot.height());
        p.drawEllipse(at, 3.5, 3.5);
    }
    p.setPen(palette().windowText().color());
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot);
}

DecoderRow::DecoderRow(QWidget* w, session::Session& pl) : window(w), core(pl) {}

// The 60 units of the picture with 2 above and 2 below, matching the offset in place().
int DecoderRow::height() const { return view && view->isVisibleTo(window) ? 64 : 0; }

void DecoderRow::place(int y) {
    if (view) view->setGeometry(dialogunits(window->font(), 151, y + 2, 120, 60));
    if (figures) figures->setGeometry(dialogunits(window->font(), 276, y + 2, 134, 60));
}

void DecoderRow::refresh() {
    const field::DecoderDesign* design = core.design();
    if (!design) {
        if (view) view->showdesign(nullptr, {});
        if (figures) figures->hide();
        return;
    }
    // Made with the first design: until then the window is as it always was, to screen readers
    // too.
    if (!view) view = new DecoderPicture(window);
    if (!figures) {
        figures = new QLabel(window);
        figures->setWordWrap(true);
        figures->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        figures->setProperty("kelvatonfield", true);
        figures->setAccessibleName("Design quality");
    }
    const field::DecoderQuality q = field::decoderquality(design->preset);
    // One run of text for the picture's tooltip and accessible description, so qualitytext() is
    // given the region's name. The label's lines below start with the name themselves and pass an
    // empty one.
    QStringList said{QString::fromStdString(field::qualitytext(q.upper, "above the horizon")),
                     QString::fromStdString(field::qualitytext(q.whole, "over the whole sphere"))};
    for (const std::string& warning : design->warnings) said << QString::fromStdString(warning);
    for (const std::string& note : design->notes) said << "note: " + QString::fromStdString(note);
    view->showdesign(core.preset(), said.join("; "));
    // The same in words beside the picture, where a glance reads it without a tooltip.
    QStringList lines{"Above the horizon: " +
                          QString::fromStdString(field::qualitytext(q.upper, "")),
                      "Whole sphere: " + QString::fromStdString(field::qualitytext(q.whole, ""))};
    for (const std::string& warning : design->warnings) lines << QString::fromStdString(warning);
    for (const std::string& note : design->notes) lines << "Note: " + QString::fromStdString(note);
    figures->setText(lines.join('\n'));
    figures->show();
}
