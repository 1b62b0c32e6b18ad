// Loudness under the meters: while playing, the momentary, short-term and integrated (since Play)
// loudness of what is heard; on request the whole file's, measured on a thread of its own with
// its progress shown, cancelled by Stop or Open (the soundfile library's table of files is
// changed by the window thread alone: Open ends a measurement before it opens); and what a
// normalised Play did.
#pragma once

#include "app/row.h"
#include "session/session.h"

#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class QWidget;

class LoudnessRow : public Row {
  public:
    // decode: whether Play would decode now (for measuring the file as it would be heard).
    LoudnessRow(QWidget* window, session::Session& session, std::function<bool()> decode);
    ~LoudnessRow() override;
    int height() const override { return 14; }
    void place(int y) override;
    void fileopened(const session::FileFacts& facts) override;
    void fileclosed() override;
    void playingchanged(bool playing) override;
    // The figures of the mail, while playing.
    void heard(const session::Mail& mail);
    // What a normalised playback took, once it plays.
    void normalised(const session::Normalization& n);
    void measure(); // the whole file, as the session's job
    QLabel* readout() const { return live; }
    QLabel* filefigures() const { return whole; }
    bool measuring() const { return scanning; }
    void cancel();                                // a measurement under way ends, and says so
    void progress(const session::JobProgress& p); // of the measurement under way

  private:
    QWidget* window;
    session::Session& core;
    std::function<bool()> decode;
    QLabel* live;
    QLabel* whole;
    QPushButton* button;
    bool scanning = false;
    // The figures the readout shows: the text is made again only when they change.
    double shown[3] = {};
    bool showing = false;
};
