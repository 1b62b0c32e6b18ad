"""The desktop's media controls as a panel meets them on a private session bus: the program's
MPRIS 2 name, its properties and their changes, the methods that play, pause, seek and set the
volume and Loop, and a second start handing its file to the window already open."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

from gi.repository import Gio, GLib

from atspi_check import bformat, check, failures, soundserver, until

NAME = "org.mpris.MediaPlayer2.kelvaton"
PATH = "/org/mpris/MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"
ROOT = "org.mpris.MediaPlayer2"

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
heard = []  # (signal, arguments) as they came


def pump(seconds=0.0):
    context = GLib.MainContext.default()
    deadline = time.time() + seconds
    while True:
        while context.iteration(False):
            pass
        if time.time() >= deadline:
            return
        time.sleep(0.02)


def call(interface, method, args=None, signature=None):
    params = GLib.Variant(signature, args) if signature else None
    return bus.call_sync(NAME, PATH, interface, method, params, None, Gio.DBusCallFlags.NONE,
                         5000, None).unpack()


def get(interface, name):
    return call("org.freedesktop.DBus.Properties", "Get", (interface, name), "(ss)")[0]


def put(name, value):
    call("org.freedesktop.DBus.Properties", "Set", (PLAYER, name, value), "(ssv)")


def owned():
    return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", GLib.Variant("(s)", (NAME,)), None,
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]


def signalled(name, test, seconds=5):
    """Whether a signal of this name whose arguments pass the test came (or comes in time)."""
    deadline = time.time() + seconds
    while True:
        pump()
        if any(n == name and test(a) for n, a in heard):
            return True
        if time.time() > deadline:
            return False
        time.sleep(0.05)


def main():
    kelvaton = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp()
    server, sound = soundserver(work)
    env = dict(os.environ, XDG_CONFIG_HOME=work, XDG_DATA_HOME=work, XDG_RUNTIME_DIR=sound)
    take, other = os.path.join(work, "take.amb"), os.path.join(work, "other.amb")
    bformat(take, frames=48000 * 10)
    bformat(other, frames=48000 * 20)
    bus.signal_subscribe(NAME, None, None, PATH, None, Gio.DBusSignalFlags.NONE,
                         lambda c, s, p, i, n, a: heard.append((n, a.unpack())))
    window = subprocess.Popen([kelvaton, take], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    check(until(owned, 30), "the window takes its name on the session bus")
    if not owned():
        window.kill()
        return 1
    for name, want in [("Identity", "Kelvaton"), ("DesktopEntry", "org.kelvaton.Kelvaton"),
                       ("SupportedUriSchemes", ["file"]), ("CanQuit", True), ("CanRaise", True)]:
        got = get(ROOT, name)
        check(got == want, "%s is %r (%r)" % (name, want, got))
    check("audio/x-amb" in get(ROOT, "SupportedMimeTypes"), "the desktop file's types are listed")
    meta = get(PLAYER, "Metadata")
    check(meta.get("xesam:title") == "take.amb" and meta.get("mpris:length") == 10000000 and
          meta.get("xesam:url") == "file://" + take and "B-format(1st)" in meta.get("kelvaton:format", ""),
          "the metadata names the file, its length and its format (%r)" % meta)
    track = meta.get("mpris:trackid")
    check(get(PLAYER, "PlaybackStatus") == "Stopped" and get(PLAYER, "CanPlay") and
          get(PLAYER, "CanSeek"), "stopped, and it can play and seek")

    call(PLAYER, "PlayPause")
    check(signalled("PropertiesChanged", lambda a: a[1].get("PlaybackStatus") == "Playing"),
          "PlayPause plays, and the change is signalled")
    until(lambda: get(PLAYER, "Position") > 0)
    first = get(PLAYER, "Position")
    pump(1.0)
    later = get(PLAYER, "Position")
    check(500000 <= later - first <= 2000000, "the position heard runs on (%d us in 1 s)" % (later - first))

    # SetPosition while playing: the Seeked signal says the place, which the position then is.
    errors = []
    for at in [5000000, 2500000, 7250000]:
        heard.clear()
        call(PLAYER, "SetPosition", (track, at), "(ox)")
        came = signalled("Seeked", lambda a: True)
        said = next((a[0] for n, a in heard if n == "Seeked"), None)
        now = get(PLAYER, "Position")
        check(came and said == at and at <= now <= at + 1000000,
              "SetPosition %d us: Seeked %r, position %d" % (at, said, now))
        errors.append(abs((said if said is not None else 0) - at))
    print("SetPosition's error: median %.0f us" % statistics.median(errors))
    call(PLAYER, "SetPosition", ("/org/kelvaton/track/none", 1000000), "(ox)")
    pump(0.3)
    check(get(PLAYER, "Position") > 7000000, "SetPosition of another track does nothing")

    call(PLAYER, "Pause")
    check(signalled("PropertiesChanged", lambda a: a[1].get("PlaybackStatus") == "Paused"),
          "Pause stops with the place kept (Paused)")
    put("Volume", GLib.Variant("d", 0.5))
    check(signalled("PropertiesChanged", lambda a: abs(a[1].get("Volume", 0) - 0.5) < 0.01),
          "the volume set over the bus is the window's (%r)" % get(PLAYER, "Volume"))
    put("LoopStatus", GLib.Variant("s", "Track"))
    check(signalled("PropertiesChanged", lambda a: a[1].get("LoopStatus") == "Track"),
          "Loop ticked over the bus")

    # A second start hands its file over and ends; the window plays it.
    times = []
    for i in range(3):
        began = time.time()
        second = subprocess.run([kelvaton, other if i % 2 == 0 else take], env=env,
                                capture_output=True, timeout=30)
        times.append(time.time() - began)
        check(second.returncode == 0, "a second start ends with status 0 (%d)" % second.returncode)
    # A figure, not a check: how long a second start takes depends on the build and the machine.
    print("hand-over: median %.2f s of %s" % (statistics.median(times),
                                               ["%.2f" % t for t in times]))
    title = lambda: get(PLAYER, "Metadata").get("xesam:title")
    check(until(lambda: title() == "other.amb" and get(PLAYER, "PlaybackStatus") == "Playing"),
          "the window plays the file handed over (%r)" % title())
    check(window.poll() is None, "the first window is still the one")

    # The queue: --enqueue adds to it; Next and Previous go through it, passing over a file that
    # will not open; Loop goes round it.
    second = subprocess.run([kelvaton, "--enqueue", take], env=env, capture_output=True, timeout=30)
    check(second.returncode == 0 and until(lambda: get(PLAYER, "CanGoNext")),
          "--enqueue adds to the queue, and Next can be pressed")
    call(PLAYER, "Next")
    check(until(lambda: title() == "take.amb"), "Next opens the next file (%r)" % title())
    call(PLAYER, "Previous")
    check(until(lambda: title() == "other.amb"), "Previous the one before (%r)" % title())
    broken = os.path.join(work, "broken.wav")
    with open(broken, "wb") as f:
        f.write(b"RIFF\x04\x00\x00\x00WAVE")
    subprocess.run([kelvaton, take, broken, other], env=env, capture_output=True, timeout=30)
    check(until(lambda: title() == "take.amb" and get(PLAYER, "PlaybackStatus") == "Playing"),
          "three files handed over: the first plays (%r)" % title())
    check(get(PLAYER, "LoopStatus") == "Playlist", "with Loop ticked, Loop goes round the queue")
    call(PLAYER, "Next")
    check(until(lambda: title() == "other.amb"), "Next passes over the file that will not open")
    put("LoopStatus", GLib.Variant("s", "None"))
    check(until(lambda: get(PLAYER, "LoopStatus") == "None" and not get(PLAYER, "CanGoNext")),
          "at the end of the queue without Loop there is no next file")

    # --new-window opts out: a window of its own, which finds the name taken.
    own = subprocess.Popen([kelvaton, "--new-window", take], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    time.sleep(2)
    check(own.poll() is None and title() == "other.amb", "--new-window opens a window of its own")
    own.terminate()
    own.wait(10)

    call(ROOT, "Quit")
    try:
        window.wait(10)
    except subprocess.TimeoutExpired:
        window.kill()
    check(window.returncode is not None and not owned(), "Quit ends the window and frees the name")
    server.terminate()
    server.wait()
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
