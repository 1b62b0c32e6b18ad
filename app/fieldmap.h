// The map of where the sound comes from, for B-format files: the power arriving from each
// direction, equirectangular with the front in the middle and the left to the left, in a perceptual
// colour map over the top 20 dB, with its axes labelled. A screen reader hears the loudest
// direction in words.
#pragma once

#include "field/powermap.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <vector>

class QPainter;

class FieldMap : public QWidget {
  public:
    explicit FieldMap(QWidget* parent);
    // The order of the open file's B-format, 0 for none (the map is then hidden).
    void setorder(int order);
    // The covariance of the block being heard (of the order set); the picture moves towards it
    // and is drawn.
    void setcovariance(const std::vector<float>& covariance);
    void clear(); // at Stop: nothing shown
    // One frame: the covariance shown moves towards the newest, and the map is drawn from it.
    void step();
    const std::vector<float>& power() const { return shown; }
    QString loudesttext() const; // "loudest: azimuth 45, elevation 10", or empty
    int frames() const { return painted; }

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    field::PowerMapper mapper;
    std::vector<float> target, current, shown;
    bool fresh = false; // a block heard since the map was last drawn
    QImage image;
    QImage picture; // image scaled to the plot, made at step picturestep
    std::uint64_t steps = 0, picturestep = ~std::uint64_t(0);
    qint64 described = -1; // when the accessible description was last set, ms
    int painted = 0;
    void describe();
    QImage scaled(QSize size) const; // the map's picture, bilinearly, at this size
    QRect plotrect() const;          // where the map is drawn, inside its frame and axes
    void drawplot(QPainter& p, const QRect& plot);
};

// The viridis colour of t in 0..1.
QRgb viridis(double t);
