// Loudness under the meters: while playing, the momentary, short-term and integrated (since Play)
// loudness of what is heard; on request the whole file's, measured on a thread of its own with
// its progress shown, cancelled by Stop or Open (the soundfile library's table of files is
// changed by the window thread alone: Open ends a measurement before it opens); and what a
// normalised Play did.
#pragma once

#include "app/row.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QLabel;
class QPushButton;
class QTimer;
class QWidget;

class LoudnessRow : public Row {
  public:
    // request: what Play would be asked now (for measuring the file as it would be heard).
    LoudnessRow(QWidget* window, player::Player& player,
                std::function<player::PlayRequest()> request);
    ~LoudnessRow() override;
    int height() const override { return 14; }
    void place(int y) override;
    void fileopened(const player::FileFacts& facts) override;
    void fileclosed() override;
    void playingchanged(bool playing) override;
    // The figures of the mail, while playing.
    void heard(const player::Mail& mail);
    void measure(); // the whole file, on its thread
    QLabel* readout() const { return live; }
    QLabel* filefigures() const { return whole; }
    bool measuring() const { return scan != nullptr; }
    void cancel(); // a measurement under way ends, and says so

  private:
    struct Scan;
    void finished();
    QWidget* window;
    player::Player& player;
    std::function<player::PlayRequest()> request;
    QLabel* live;
    QLabel* whole;
    QPushButton* button;
    QTimer* poll;
    std::unique_ptr<Scan> scan;
    // The figures the readout shows: the text is made again only when they change.
    double shown[3] = {};
    bool showing = false;
};
