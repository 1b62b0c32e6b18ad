/*
 * Answers media player calls on the session bus and tells the desktop what changed in the session.
 * Method calls reach handleMessage, which replies at once and queues the matching window action
 * for the event loop; property reads are answered straight from the session. In the other
 * direction heard turns session events into Seeked and PropertiesChanged signals, comparing the
 * present properties with those last sent. No signal goes out until publish has taken the name.
 * handover is the calling side: it passes file names to a process that already owns the name.
 */
#include "app/mpris.h"

#include "app/formattext.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace {

const char* const objectpath = "/org/mpris/MediaPlayer2";
const char* const rootface = "org.mpris.MediaPlayer2";
const char* const playerface = "org.mpris.MediaPlayer2.Player";
const char* const windowface = "org.kelvaton.Kelvaton.Window";
const char* const propertiesface = "org.freedesktop.DBus.Properties";

// Only describes the object to callers. A virtual object has no slots for QtDBus to dispatch to,
// so a method or property added here needs its own branch in handleMessage or entry in the
// property maps below, with the same types.
const char* const interfaces = R"(
<interface name="org.mpris.MediaPlayer2">
  <method name="Raise"/>
  <method name="Quit"/>
  <property name="CanQuit" type="b" access="read"/>
  <property name="CanRaise" type="b" access="read"/>
  <property name="HasTrackList" type="b" access="read"/>
  <property name="Identity" type="s" access="read"/>
  <property name="DesktopEntry" type="s" access="read"/>
  <property name="SupportedUriSchemes" type="as" access="read"/>
  <property name="SupportedMimeTypes" type="as" access="read"/>
</interface>
<interface name="org.mpris.MediaPlayer2.Player">
  <method name="Next"/>
  <method name="Previous"/>
  <method name="Pause"/>
  <method name="PlayPause"/>
  <method name="Stop"/>
  <method name="Play"/>
  <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
  <method name="SetPosition">
    <arg name="TrackId" type="o" direction="in"/>
    <arg name="Position" type="x" direction="in"/>
  </method>
  <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
  <signal name="Seeked"><arg name="Position" type="x"/></signal>
  <property name="PlaybackStatus" type="s" access="read"/>
  <property name="LoopStatus" type="s" access="readwrite"/>
  <property name="Rate" type="d" access="readwrite"/>
  <property name="Metadata" type="a{sv}" access="read"/>
  <property name="Volume" type="d" access="readwrite"/>
  <property name="Position" type="x" access="read"/>
  <property name="MinimumRate" type="d" access="read"/>
  <property name="MaximumRate" type="d" access="read"/>
  <property name="CanGoNext" type="b" access="read"/>
  <property name="CanGoPrevious" type="b" access="read"/>
  <property name="CanPlay" type="b" access="read"/>
  <property name="CanPause" type="b" access="read"/>
  <property name="CanSeek" type="b" access="read"/>
  <property name="CanControl" type="b" access="read"/>
</interface>
<interface name="org.kelvaton.Kelvaton.Window">
  <method name="Open"><arg name="Names" type="aay" direction="in"/></method>
  <method name="Enqueue"><arg name="Names" type="aay" direction="in"/></method>
</interface>
)";

// The types the desktop file says the program opens, as it says them.
QStringList mimetypes() { return QString(KELVATON_MIME_TYPES).split(',', Qt::SkipEmptyParts); }

// The format as the window's fields say it.
QString formatof(const session::FileFacts& f) {
    return QString("%1, %2 channels at %3 Hz")
        .arg(streamlabel(f.props.channelformat, f.props.channels, f.layout))
        .arg(f.props.channels)
        .arg(f.props.samplerate);
}

// The sample count covers all channels: 96000 samples in 2 channels are 48000 frames. A file
// without channels gives 0 instead of a division by zero.
std::int64_t framesof(const session::FileFacts& f) {
    return f.props.channels > 0 ? f.samples / f.props.channels : 0;
}

} // namespace

// Serves all the interfaces at one path. The session is held by reference and must outlive this
// object, whose destructor still unsubscribes from it.
class MediaControls::Object : public QDBusVirtualObject {
  public:
    Object(session::Session& c, WindowActions a) : core(c), act(std::move(a)) {
        listening = core.subscribe([this](const session::Event& e) { heard(e); });
    }
    ~Object() override { core.unsubscribe(listening); }

    QString introspect(const QString&) const override { return interfaces; }

    bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
        const QString face = m.interface(), member = m.member();
        const QList<QVariant> args = m.arguments();
        if (face == propertiesface) return properties(m, bus);
        // The answer goes first: what the window does may ask the user something.
        auto later = [this, &m, &bus](std::function<void()> what) {
            bus.send(m.createReply());
            // The zero timer runs the action from the event loop, once this handler has returned.
            // With this object as its context, an action still pending when the object is
            // destroyed is dropped, so the captured pointers stay valid.
            QTimer::singleShot(0, this, std::move(what));
            return true;
        };
        if (member == "Raise") return later(act.raise);
        if (member == "Quit") return later(act.quit);
        if (member == "Play") return later(act.play);
        // Pause and Stop both stop playback; Stop rewinds as well, because status() says Paused
        // for as long as the position is above 0.
        if (member == "Pause") return later(act.stop);
        if (member == "PlayPause") return later(act.playorstop);
        if (member == "Stop")
            return later([this] {
                act.stop();
                act.rewind();
            });
        if (member == "Next") return later(act.next);
        if (member == "Previous") return later(act.previous);
        if (member == "Seek" && args.size() == 1) {
            // The target is fixed when the message arrives, the end of the file is looked up when
            // the action runs. At 10 s in a 12 s file, an offset of 5000000 gives 15000000, past
            // 12000000, and so the next file; an offset of -20000000 gives -10000000, which is
            // raised to 0.
            const std::int64_t to = position() + args[0].toLongLong();
            return later([this, to] {
                if (!open()) return;
                // Past the end is the next file's.
                if (to > microseconds(framesof(core.file())))
                    act.next();
                else
                    act.seek(frameat(std::max<std::int64_t>(to, 0)));
            });
        }
        if (member == "SetPosition" && args.size() == 2) {
            const QString track = qvariant_cast<QDBusObjectPath>(args[0]).path();
            const std::int64_t to = args[1].toLongLong();
            // Tested when the action runs, since one queued earlier may have opened another file:
            // the track id then no longer matches and the request is dropped, as is a position
            // below 0 or past the end. The end itself is accepted.
            return later([this, track, to] {
                if (open() && track == trackid() && to >= 0 &&
                    to <= microseconds(framesof(core.file())))
                    act.seek(frameat(to));
            });
        }
        if (member == "OpenUri" && args.size() == 1) {
            const QUrl url(args[0].toString());
            // Refused before anything is queued, so that the error is the one reply the caller
            // gets.
            if (!url.isLocalFile()) {
                bus.send(m.createErrorReply("org.freedesktop.DBus.Error.InvalidArgs",
                                            "Only file: URIs are played"));
                return true;
            }
            const QString name = url.toLocalFile();
            return later([this, name] { act.open(name); });
        }
        if ((member == "Open" || member == "Enqueue") && face == windowface && args.size() == 1) {
            // Names travel as byte arrays because a D-Bus string must be UTF-8 and a file name
            // need not be. The nested array arrives still marshalled, and qdbus_cast can unpack it
            // only because the MediaControls constructor registered the type.
            const QList<QByteArray> names =
                qdbus_cast<QList<QByteArray>>(args[0].value<QDBusArgument>());
            QStringList files;
            for (const QByteArray& n : names) files << QString::fromLocal8Bit(n);
            const bool replace = member == "Open";
            return later([this, files, replace] {
                act.raise();
                // One name under Open is opened directly; several names, or any under Enqueue, go
                // to the queue, with replace telling the two apart. An empty list only raises the
                // window.
                if (files.size() == 1 && replace)
                    act.open(files.first());
                else if (!files.isEmpty())
                    act.queue(files, replace);
            });
        }
        // Unknown members and known ones with the wrong number of arguments end here: false tells
        // QtDBus that the message was not handled.
        return false;
    }

    // The object is registered before the name, so that whoever sees the name appear finds
    // something behind it. If the name can't be had, the object is taken off again. Filling sent
    // here makes the first signal carry only what has changed since publication.
    bool publish() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return false;
        if (!bus.registerVirtualObject(objectpath, this)) return false;
        if (!bus.registerService(busname)) {
            bus.unregisterObject(objectpath);
            return false;
        }
        published = true;
        sent = playerproperties();
        return true;
    }

  private:
    bool open() const { return core.status().fileopen; }
    // At least 1, so that microseconds() never divides by zero. At 48000 Hz frame 72000 is 1500000
    // microseconds, and frameat() turns that back into 72000.
    double rate() const { return std::max(1.0, double(core.file().props.samplerate)); }
    std::int64_t microseconds(std::int64_t frame) const {
        return std::int64_t(std::llround(double(frame) * 1e6 / rate()));
    }
    std::int64_t frameat(std::int64_t us) const {
        return std::int64_t(std::llround(double(us) * rate() / 1e6));
    }
    std::int64_t position() const { return open() ? microseconds(core.status().position) : 0; }
    QString trackid() const { return QString("/org/kelvaton/track/%1").arg(track); }

    QVariantMap metadata() const {
        QVariantMap m;
        if (!open()) {
            // With no file open the metadata is this one entry, the path MPRIS reserves for no
            // track.
            m["mpris:trackid"] =
                QVariant::fromValue(QDBusObjectPath("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
            return m;
        }
        const QString name = QString::fromLocal8Bit(core.filename());
        m["mpris:trackid"] = QVariant::fromValue(QDBusObjectPath(trackid()));
        // QtDBus sends a qlonglong as the 64-bit type x, which MPRIS asks for here.
        m["mpris:length"] = qlonglong(microseconds(framesof(core.file())));
        m["xesam:title"] = QFileInfo(name).fileName();
        m["xesam:url"] = QUrl::fromLocalFile(QFileInfo(name).absoluteFilePath()).toString();
        m["xesam:comment"] = QStringList{formatof(core.file())};
        m["kelvaton:format"] = formatof(core.file());
        return m;
    }

    QString status() const {
        // Waiting counts as playing. Otherwise the position decides: an open file beyond its start
        // is paused, one at frame 0 is stopped.
        if (core.playing() || core.waiting()) return "Playing";
        return open() && core.status().position > 0 ? "Paused" : "Stopped";
    }

    // Everything of the player's interface but the position, which is read when asked.
    QVariantMap playerproperties() const {
        // The session keeps volume in decibels and MPRIS wants a linear factor: -20 dB gives 0.1,
        // and mute gives 0 whatever the volume is. Looping reads as Track with one file in the
        // queue and as Playlist with more.
        const session::Choices& c = core.choices();
        return {{"PlaybackStatus", status()},
                {"LoopStatus", !c.loop                   ? "None"
                               : core.queue().size() > 1 ? "Playlist"
                                                         : "Track"},
                {"Rate", 1.0},
                {"Metadata", metadata()},
                {"Volume", c.mute ? 0.0 : std::pow(10.0, c.volume / 20)},
                {"MinimumRate", 1.0},
                {"MaximumRate", 1.0},
                {"CanGoNext", core.queue().next(c.loop).has_value()},
                {"CanGoPrevious", core.queue().previous(c.loop).has_value()},
                {"CanPlay", open()},
                {"CanPause", open()},
                {"CanSeek", open()},
                {"CanControl", true}};
    }

    QVariantMap rootproperties() const {
        return {{"CanQuit", true},
                {"CanRaise", true},
                {"HasTrackList", false},
                {"Identity", "Kelvaton"},
                {"DesktopEntry", "org.kelvaton.Kelvaton"},
                {"SupportedUriSchemes", QStringList{"file"}},
                {"SupportedMimeTypes", mimetypes()}};
    }

    QVariantMap propertiesof(const QString& face) const {
        if (face == rootface) return rootproperties();
        if (face != playerface) return {};
        QVariantMap all = playerproperties();
        // Added only for reads. In playerproperties() it would differ at nearly every event and
        // set off a PropertiesChanged signal each time.
        all["Position"] = qlonglong(position());
        return all;
    }

    // Each path through here sends one reply and returns true. GetAll on an unknown interface
    // gives an empty map, while Get on an unknown property gives an error.
    bool properties(const QDBusMessage& m, const QDBusConnection& bus) {
        const QList<QVariant> args = m.arguments();
        const QString face = args.value(0).toString();
        if (m.member() == "GetAll" && args.size() == 1) {
            bus.send(m.createReply(propertiesof(face)));
            return true;
        }
        const QString name = args.value(1).toString();
        if (m.member() == "Get" && args.size() == 2) {
            const QVariantMap all = propertiesof(face);
            if (!all.contains(name)) {
                bus.send(m.createErrorReply("org.freedesktop.DBus.Error.UnknownProperty",
                                            "No property " + name + " in " + face));
                return true;
            }
            // Get is declared to return a variant, so the value is wrapped once more; GetAll's map
            // needs no such wrapping.
            bus.send(m.createReply(QVariant::fromValue(QDBusVariant(all[name]))));
            return true;
        }
        if (m.member() == "Set" && args.size() == 3 && face == playerface) {
            const QVariant value = qvariant_cast<QDBusVariant>(args[2]).variant();
            // Stays empty when the name or value can't be accepted, which is what the test below
            // turns into an error.
            std::function<void()> what;
            if (name == "Volume") {
                const double v = value.toDouble();
                const session::Choices& c = core.choices();
                // Zero or less mutes and passes the present decibels along, so that the volume is
                // kept for later. Above that, 0.5 becomes about -6 dB, 2.0 is cut to 1.0 and so 0
                // dB, and 0.0001, which would be -80 dB, is held at -60.
                if (std::isfinite(v))
                    what = [this, v, db = c.volume] {
                        if (v <= 0)
                            act.setvolume(db, true);
                        else
                            act.setvolume(std::clamp(20 * std::log10(std::min(v, 1.0)), -60.0, 0.0),
                                          false);
                    };
            } else if (name == "LoopStatus") {
                const QString loop = value.toString();
                // The session has one loop switch, so Track and Playlist both turn it on; which of
                // them is read back depends on the length of the queue.
                if (loop == "None" || loop == "Track" || loop == "Playlist")
                    what = [this, on = loop != "None"] { act.setloop(on); };
            } else if (name == "Rate") {
                // Empty but callable, so any rate is acknowledged and changes nothing.
                what = [] {}; // one rate: what is heard is the file's
            }
            if (!what) {
                bus.send(m.createErrorReply("org.freedesktop.DBus.Error.InvalidArgs",
                                            "Cannot set " + name + " to that"));
                return true;
            }
            bus.send(m.createReply());
            QTimer::singleShot(0, this, what);
            return true;
        }
        bus.send(m.createErrorReply("org.freedesktop.DBus.Error.PropertyReadOnly",
                                    "Cannot set " + name));
        return true;
    }

    void heard(const session::Event& e) {
        // Position events stop here, before the property maps are built. Callers read the position
        // when they want it and hear of jumps through Seeked.
        if (e.kind == session::EventKind::position || !published) return;
        // A new number makes a new track id, by which SetPosition recognises requests meant for an
        // earlier file.
        if (e.kind == session::EventKind::opened) ++track;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (e.kind == session::EventKind::seeked) {
            QDBusMessage seeked = QDBusMessage::createSignal(objectpath, playerface, "Seeked");
            seeked << qlonglong(microseconds(e.frame));
            bus.send(seeked);
        }
        // Whatever changed, said once.
        const QVariantMap now = playerproperties();
        QVariantMap changed;
        for (auto i = now.begin(); i != now.end(); ++i)
            if (sent.value(i.key()) != i.value()) changed[i.key()] = i.value();
        sent = now;
        if (changed.isEmpty()) return;
        QDBusMessage signal =
            QDBusMessage::createSignal(objectpath, propertiesface, "PropertiesChanged");
        signal << QString(playerface) << changed << QStringList();
        bus.send(signal);
    }

    session::Session& core;
    WindowActions act;
    int listening = 0;
    bool published = false;
    int track = 0;
    QVariantMap sent; // the player's properties as last said
};

MediaControls::MediaControls(session::Session& core, WindowActions actions)
    : object(std::make_unique<Object>(core, std::move(actions))) {
    // Must be done before the first Open or Enqueue arrives, which can't be until publish() has
    // run.
    qDBusRegisterMetaType<QList<QByteArray>>();
}

// This body runs before the object member is destroyed, so the name and path are off the bus while
// the object still exists.
MediaControls::~MediaControls() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        bus.unregisterService(busname);
        bus.unregisterObject(objectpath);
    }
}

bool MediaControls::publish() { return object->publish(); }

// False means that the caller has to deal with the files itself: no bus, no owner of the name, an
// error, or no answer within 5 seconds. The type is registered here too, as no MediaControls need
// exist in this process.
bool handover(const QList<QByteArray>& names, bool enqueue) {
    qDBusRegisterMetaType<QList<QByteArray>>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(busname)) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(busname, objectpath, windowface,
                                                       enqueue ? "Enqueue" : "Open");
    call << QVariant::fromValue(names);
    // Blocks only until the other side's reply, which it sends before it raises its window or
    // opens anything.
    return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}
