// The window below the template's controls is a list of rows. A row builds its own controls, says
// how tall it is, and follows the file opened and playback starting and ending; it reaches the
// player only through its door and the user only through the prompts, never the dialog.
#pragma once

#include "session/session.h"

#include <QString>

// The message box and the file dialog: the window's, which tests answer without a screen.
class Prompts {
  public:
    virtual void message(const QString& text, const QString& caption) = 0;
    // A message with the reason beside its text, and a button that acts on it when action names
    // one: true when that button was pressed.
    virtual bool explain(const QString& text, const QString& caption, const QString& detail,
                         const QString& action = {}) = 0;
    virtual QString openname(const QString& title, const QString& dir, const QString& filter) = 0;
    virtual QString savename(const QString& title, const QString& dir, const QString& filter) = 0;

  protected:
    ~Prompts() = default;
};

class Row {
  public:
    virtual ~Row() = default;
    // Dialog units it takes below the row above it; 0 while it is hidden.
    virtual int height() const = 0;
    // Its controls, with this as the top of the row in dialog units.
    virtual void place(int y) = 0;
    virtual void fileopened(const session::FileFacts&) {}
    virtual void fileclosed() {}
    virtual void playingchanged(bool) {}
};

// The caption of every message box of the window.
inline const char* const caption = "Kelvaton";
