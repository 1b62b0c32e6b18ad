/*
 * Fits the meter strip to the open file: fileopened hands it a label for each capsule or channel,
 * then the level at which the clip marks light, and fileclosed an empty list, which removes the
 * meters. Clip marks outlast a stop, which only silences the levels, and go at the next Play.
 */
#include "app/meterrow.h"

#include "app/dialogtemplate.h"
#include "app/meters.h"
#include "field/meter.h"

MeterRow::MeterRow(QWidget* w) : window(w), meters(new MeterStrip(w)) {}

void MeterRow::place(int y) {
    meters->setGeometry(dialogunits(window->font(), 7, y, 403, height()));
}

void MeterRow::fileopened(const session::FileFacts& f) {
    std::vector<int> orders;
    if (f.aformat) {
        // The meters show the file's own channels: an A-format file's capsules.
        static const char* const spoken[] = {"front left up", "front right down", "back left down",
                                             "back right up"};
        QStringList labels, names;
        for (std::size_t c = 0; c < f.aformat->names.size(); ++c) {
            labels << QString::fromStdString(f.aformat->names[c]);
            names << (c < 4 ? QString("capsule ") + spoken[c] : labels.back());
        }
        meters->setlabels(labels, names, orders);
    } else {
        // Left empty for other layouts, orders gives no shading and keeps a number on each meter.
        if (f.layout == field::Layout::ambix)
            for (int c = 0; c < f.props.channels; ++c) orders.push_back(field::orderofacn(c));
        meters->setlabels(channellabels(f.props, f.chanmask, f.layout),
                          channelnames(f.props, f.chanmask, f.layout), orders);
    }
    meters->setfullscale(field::fullscale(f.props.sampleformat));
}

void MeterRow::fileclosed() { meters->setlabels({}); }

void MeterRow::playingchanged(bool playing) {
    if (playing)
        meters->clearclips(); // the red marks start afresh with each Play
    else
        meters->silence();
}
