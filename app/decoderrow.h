// What a decoder designed from a layout achieves, under Loudspeakers while one is in use: the
// energy a plane wave gives over the sphere (equirectangular, as the map: the front in the
// middle, the left to the left), relative to its mean, with the speakers marked. A screen reader
// hears the figures in words. Hidden (no height) for presets and the square.
#pragma once

#include "app/row.h"

#include <QImage>
#include <QWidget>

class QLabel;

class DecoderPicture : public QWidget {
  public:
    explicit DecoderPicture(QWidget* parent);
    // The preset a design gave (nullptr: nothing to show).
    void showdesign(const field::AmbdecPreset* preset, const QString& said);
    const QImage& image() const { return picture; }

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    QImage picture;
    std::vector<QPointF> speakers; // azimuth, elevation
};

class DecoderRow : public Row {
  public:
    DecoderRow(QWidget* window, session::Session& core);
    int height() const override;
    void place(int y) override;
    void fileopened(const session::FileFacts&) override { refresh(); }
    void refresh();                                  // after the decoder changed
    DecoderPicture* picture() const { return view; } // nullptr until a design is shown
    QLabel* words() const { return figures; }        // the same figures as text beside it

  private:
    QWidget* window;
    session::Session& core;
    DecoderPicture* view = nullptr;
    QLabel* figures = nullptr;
};
