// The loudspeaker row: the square or an AmbDec preset (the ones used lately, or another chosen
// with the file dialog), and the speakers it feeds.
#pragma once

#include "app/row.h"

#include <QStringList>

#include <functional>

class QComboBox;
class QLabel;
class QWidget;

// What the row keeps for a decoder designed from a layout, beside the presets' paths:
// "layout:METHOD:WHERE" (allrad, epad or sad; a file or a standard name).
QString layoutchoice(const QString& method, const QString& where);

class SpeakerRow : public Row {
  public:
    void showlayout(); // the speakers' line, with what the room asks
    // changed: what the window does once the layout changed (given whether a preset was
    // chosen, which is choosing to decode to it).
    SpeakerRow(QWidget* window, session::Session& core, Prompts& prompts,
               std::function<void(bool preset)> changed);
    int height() const override { return 14; }
    void place(int y) override;
    void fileopened(const session::FileFacts& facts) override;

    // Decoding to the loudspeakers of this AmbDec preset (empty: the square), or of a layout's
    // design (layoutchoice); false after saying why it cannot be loaded.
    bool usepreset(const QString& path);
    // A layout in use is designed again by this method (allrad, allrad-spread, epad, sad), and so
    // are the layouts chosen from now on.
    void redesign(const QString& method);
    QComboBox* box() const { return speakers; }

    QStringList recent;    // newest first, at most 5
    QString path, folder;  // the preset in use, and where the file dialog starts
    bool remember = false; // the choice kept for the next start

  private:
    void list();

    void sayproblem(const session::FileFacts& facts);

    QWidget* window;
    session::Session& core;
    Prompts& prompts;
    std::function<void(bool)> changed;
    QLabel* title;
    QComboBox* speakers; // Square, the presets and layouts used lately, Other preset..., the
                         // layouts
    QLabel* layout;      // the speakers: channel numbers and directions
};
