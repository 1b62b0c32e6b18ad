// The desktop's media controls: the MPRIS 2 interfaces on the session bus under the program's own
// name, and the door through which a second start of the program hands its file to this window.
// A face: it reads the session and acts through the window's own handlers, as the keys do.
#pragma once

#include "session/session.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

// What the window does when asked over the bus.
struct WindowActions {
    std::function<void()> play, stop, playorstop, rewind, raise, quit, next, previous;
    std::function<void(std::int64_t frame)> seek;
    std::function<void(const QString& name)> open; // stops what plays, opens and plays it
    // Several files: the queue, played from its first (replace), or added to its end.
    std::function<void(const QStringList& names, bool replace)> queue;
    std::function<void(double db, bool muted)> setvolume;
    std::function<void(bool on)> setloop;
};

class MediaControls {
  public:
    MediaControls(session::Session& core, WindowActions actions);
    ~MediaControls();
    MediaControls(const MediaControls&) = delete;
    MediaControls& operator=(const MediaControls&) = delete;

    // Takes the program's name on the session bus: false when there is no bus or another window
    // holds it (the window then plays on without them).
    bool publish();

  private:
    class Object;
    std::unique_ptr<Object> object;
};

// The name on the bus, and the interface of the hand-over.
inline constexpr const char* busname = "org.mpris.MediaPlayer2.kelvaton";

// Hands these names (bytes, absolute) to the window that holds the name, which plays them (or
// adds them to its queue: enqueue) and comes to the front: true when one took them. None holds
// it, or there is no bus: false.
bool handover(const QList<QByteArray>& names, bool enqueue);
