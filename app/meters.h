// The level meters below the window's template controls: one vertical bar per channel of the open
// file on a dBFS scale, with a peak-hold mark and a clip mark, labelled by what each channel is.
#pragma once

#include "field/ambisonics.h"
#include "snd/snd.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <vector>

class QScrollArea;

// The label of each channel: FuMa letters for B-format files, ACN numbers for files taken as
// ambiX, speaker names from the channel mask of extensible files, else 1..N.
QStringList channellabels(const SndProps& props, std::uint32_t chanmask, field::Layout layout);
// What a screen reader and a tooltip say of each channel: the label, or for ambiX "ACN 12,
// order 3" (a 64-channel file's meters are too narrow to print that).
QStringList channelnames(const SndProps& props, std::uint32_t chanmask, field::Layout layout);

// dBFS of a linear level; -inf for silence.
double leveldb(float level);

constexpr double meterfloor = -60.0; // dBFS at the bottom of the scale

class ChannelMeter : public QWidget {
  public:
    // shade: drawn behind the label to set groups apart (the orders of an ambiX file); none if
    // invalid.
    ChannelMeter(const QString& label, const QString& accessible, QColor shade, QWidget* parent);
    const QString& label() const { return name; }
    double level() const { return current; } // dBFS, -inf for silence
    double hold() const { return held; }
    bool clipped() const { return clip; }
    void setlevel(float linear, qint64 now);
    void setfullscale(float level) { full = level; }
    void fall(qint64 now); // lets the hold mark fall once it has held long enough
    void silence();
    void clearclip();

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

  private:
    QRect barrect() const;
    QString name;
    QColor shade;
    double current;
    double held;
    qint64 heldat = 0;
    bool clip = false;
    float full = 1.0f; // the level the clip mark lights at
};

class MeterStrip : public QWidget {
  public:
    explicit MeterStrip(QWidget* parent);
    // A meter per label, all silent and unclipped; names are what a screen reader hears (the
    // labels if none), orders the group of each (an ambiX order) for alternate shades.
    void setlabels(const QStringList& labels, const QStringList& names = {},
                   const std::vector<int>& orders = {});
    // The level of the file's largest code, where the clip marks light.
    void setfullscale(float level);
    void setlevels(const std::vector<float>& linear);
    void silence();    // playback stopped or ended
    void clearclips(); // a new playback
    const std::vector<ChannelMeter*>& meters() const { return channelmeters; }

  protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

  private:
    void layoutmeters();
    QScrollArea* scroll;
    QWidget* inner;
    std::vector<ChannelMeter*> channelmeters;
    QTimer falltimer;
    float full = 1.0f;
    QElapsedTimer clock;
};
