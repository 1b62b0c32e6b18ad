"""The window as a screen reader meets it over the accessibility bus (AT-SPI), not through Qt's
in-process interface: every value field's value, the time, the meters' role and dBFS value, the
slider's value; file names that look like Qt's own options reaching the window unchanged; the
keys a user presses on the real keyboard (through the X server's test extension); messages with
their reasons and way out, the ambiX offer, a tip on every control, the menu's choices in view,
what is remembered, and the map growing with the window."""
import math
import os
import random
import signal
import struct
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        failures.append(what)


def bformat(path, channels=4, frames=48000, rate=48000, plain=False):
    """A 16-bit WAVE_FORMAT_EXTENSIBLE B-format file of quiet, steady samples (plain: a plain
    16-bit WAVE of them, as ambiX is kept)."""
    guid = bytes([1, 0, 0, 0, 0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0, 0, 0])
    fmt = struct.pack("<HHIIHH", 1 if plain else 0xFFFE, channels, rate, rate * 2 * channels,
                      2 * channels, 16)
    if not plain:
        fmt += struct.pack("<HHI", 22, 16, 0) + guid
    data = struct.pack("<h", 100) * (channels * frames)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def ambix(path, order=3, azimuth=20.0, seconds=2, rate=48000):
    """A plain 16-bit WAVE (no channel mask) of noise from one direction in ambiX (ACN, SN3D)."""
    x = 0.0  # the sine of the elevation: on the horizon
    gains = []
    for n in range(order + 1):
        for m in range(-n, n + 1):
            a = abs(m)
            # the associated Legendre function without the Condon-Shortley phase
            p = 1.0
            for k in range(1, a + 1):
                p *= (2 * k - 1) * math.sqrt(1 - x * x)
            if n > a:
                before, p = p, x * (2 * a + 1) * p
                for k in range(a + 2, n + 1):
                    before, p = p, ((2 * k - 1) * x * p - (k + a - 1) * before) / (k - a)
            norm = math.sqrt((1 if m == 0 else 2) * math.factorial(n - a) / math.factorial(n + a))
            turn = math.cos(m * math.radians(azimuth)) if m >= 0 else math.sin(a * math.radians(azimuth))
            gains.append(norm * p * turn)
    noise = random.Random(7)
    frames = []
    for _ in range(rate * seconds):
        v = noise.uniform(-6000, 6000)
        frames.append(struct.pack("<%dh" % len(gains), *(int(v * g) for g in gains)))
    data = b"".join(frames)
    ch = len(gains)
    fmt = struct.pack("<HHIIHH", 1, ch, rate, rate * 2 * ch, 2 * ch, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def messagebox(w):
    """The message box the window shows, as the bus has it: (its texts, its buttons by name)."""
    for n in nodes(w.app):
        if n.getRoleName() not in ("alert", "dialog"):
            continue
        inside = list(nodes(n))
        buttons = {b.name: b for b in inside if b.getRoleName() == "push button"}
        if "OK" in buttons:
            return [t.name for t in inside if t.getRoleName() == "label" and t.name], buttons
    return None


def press(node):
    if node is not None:
        node.queryAction().doAction(0)


def nodes(node):
    """Every accessible below node, depth first."""
    for child in node:
        if child is None:
            continue
        yield child
        yield from nodes(child)


class Window:
    """The program started with these words, and its window as the bus shows it."""

    def __init__(self, kelvaton, words, cwd, sound=None, data=None, wait=True):
        # Settings of their own: what one run chooses (a layout) is not the next one's.
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", KSQ_SOUND_EXT="wav",
                   XDG_CONFIG_HOME=cwd)
        if sound:
            env["XDG_RUNTIME_DIR"] = sound  # where the private sound server listens
        # The desktop's recently used files: never the user's own list.
        env["XDG_DATA_HOME"] = data or cwd
        self.process = subprocess.Popen([kelvaton] + words, cwd=cwd, env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.app = None
        deadline = time.time() + 60
        while time.time() < deadline and self.app is None:
            time.sleep(0.2)
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.get_process_id() == self.process.pid:
                    if not wait or any(n.getRoleName() == "slider" for n in nodes(app)):
                        self.app = app
        time.sleep(0.5)  # the start-up Open has filled the fields

    def find(self, name, role=None):
        for n in nodes(self.app):
            if n.name == name and (role is None or n.getRoleName() == role):
                return n
        return None

    def text(self, name):
        n = self.find(name, "label")
        if n is None or "Text" not in pyatspi.listInterfaces(n):
            return None
        t = n.queryText()
        return t.getText(0, t.characterCount)

    def alive(self):
        return self.process.poll() is None

    def playing(self):
        play = self.find("Play", "push button")
        return play is not None and not play.getState().contains(pyatspi.STATE_SENSITIVE)

    def keys(self, *keys):
        """Keys pressed on the keyboard with the window focused, as a user types them."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid)],
                               capture_output=True, text=True).stdout.split()
        if found:
            subprocess.run(["xdotool", "windowfocus", "--sync", found[0]], capture_output=True)
        for k in keys:
            subprocess.run(["xdotool", "key", "--clearmodifiers", k], capture_output=True)
            time.sleep(0.3)

    def close(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def until(test, seconds=5):
    deadline = time.time() + seconds
    while time.time() < deadline and not test():
        time.sleep(0.1)
    return test()


def soundserver(work):
    """A private sound server with a null stereo output, for the runs that play."""
    where = os.path.join(work, "sound")
    os.makedirs(where, exist_ok=True)
    with open(os.path.join(where, "server.pa"), "w") as f:
        f.write("load-module module-null-sink sink_name=out rate=48000 channels=2\n"
                "set-default-sink out\nload-module module-native-protocol-unix\n")
    env = dict(os.environ, XDG_RUNTIME_DIR=where, HOME=where)
    server = subprocess.Popen(["pulseaudio", "-n", "-F", os.path.join(where, "server.pa"),
                               "--daemonize=no", "--exit-idle-time=-1"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    until(lambda: os.path.exists(os.path.join(where, "pulse", "native")))
    return server, where


def firstplay(kelvaton, work, sound):
    """A seventh-order ambiX file into a stereo device: Play says "Cannot open Audio Device" with
    the reason beside it and a way out; OK leaves nothing playing or measuring; "Play on
    Headphones" ticks Headphones and plays."""
    home = tempfile.mkdtemp()
    take = os.path.join(work, "seventh.wav")
    bformat(take, channels=64, frames=48000 * 20, plain=True)
    w = Window(kelvaton, ["--ambix", take], home, sound)
    for answer in ["OK", "Play on Headphones"]:
        until(lambda: w.find("Play", "push button").getState().contains(pyatspi.STATE_SENSITIVE))
        press(w.find("Play", "push button") if w.app else None)
        shown = until(lambda: messagebox(w) is not None)
        texts, buttons = messagebox(w) if shown else ([], {})
        said = " | ".join(texts)
        check("Cannot open Audio Device" in texts and
              any("takes at most" in t and "this playback has 64" in t and "Headphones" in t
                  for t in texts),
              "a device that cannot take the channels is said, with why and the way out (%r)" % said)
        check(answer in buttons, "the box offers %r (%r)" % (answer, sorted(buttons)))
        press(buttons.get(answer))
        until(lambda: messagebox(w) is None)
        if answer == "OK":
            got = w.text("Loudness")
            check(not w.playing() and got == "Loudness: not playing",
                  "after OK nothing plays or measures (%r)" % got)
    box = w.find("Headphones", "check box") if w.app else None
    check(box is not None and box.getState().contains(pyatspi.STATE_CHECKED) and until(w.playing),
          "Play on Headphones ticks Headphones and plays")
    w.close()


def ambixfound(kelvaton, work):
    """A plain 16-channel file whose levels say ambiX is offered as such; taken, it is ambiX at
    once and at the next start."""
    home = tempfile.mkdtemp()
    take = os.path.join(work, "plain16.wav")
    ambix(take)
    w = Window(kelvaton, [take], home)
    check(w.text("Stream format") == "PCM", "a plain file opens as PCM")
    until(lambda: w.find("Play as ambiX (3rd order)", "push button") is not None, 15)
    offer = w.find("Play as ambiX (3rd order)", "push button")
    check(offer is not None, "its levels are read and it is offered as ambiX")
    press(offer)
    check(until(lambda: w.text("Stream format") == "ambiX(3rd)"),
          "taken, the open file is ambiX at once (%r)" % w.text("Stream format"))
    w.close()
    w = Window(kelvaton, [take], home)
    got = w.text("Stream format") if w.app else None
    check(got == "ambiX(3rd)", "and at the next start (%r)" % got)
    w.close()


def badfile(kelvaton, work):
    """A file that is no soundfile: the message names it and says why."""
    bad = os.path.join(work, "broken.wav")
    with open(bad, "wb") as f:
        f.write(b"RIFF\x10\x00\x00\x00WAVEjunkjunk")
    w = Window(kelvaton, [bad], work, wait=False)
    shown = until(lambda: w.app is not None and messagebox(w) is not None, 20)
    texts, buttons = messagebox(w) if shown else ([], {})
    said = " | ".join(texts)
    check(any(t.startswith("Cannot open Soundfile") and "broken.wav" in t for t in texts)
          and len(texts) >= 2,
          "a broken file is named, with the reason beside it (%r)" % said)
    press(buttons.get("OK"))
    w.close()


def inview(w):
    """Every control a user can act on says what it does; the right-click menu's choices are
    reached from More... in view."""
    kinds = ("push button", "check box", "spin button", "slider", "combo box")
    bare = [n.name for n in nodes(w.app) if n.getRoleName() in kinds and n.name != "OK"
            and n.getState().contains(pyatspi.STATE_SHOWING) and not n.description]
    check(not bare, "every control has a tip (none: %r)" % bare)
    layouts = [n.name for n in nodes(w.app) if n.getRoleName() == "list item"]
    check("Design for 0+2+0 (stereo)" in layouts and "Design for 0+5+0 (5.0)" in layouts,
          "layouts have their common names (%r)" % layouts)
    # A screen reader's user: Space on More..., then Down through the menu, hearing each item.
    heard = []

    def focused(event):
        heard.append(event.source.name)

    pyatspi.Registry.registerEventListener(focused, "focus:")
    more = w.find("More", "push button")
    if more is not None:
        more.queryComponent().grabFocus()
    w.keys("space", *["Down"] * 16)
    context = GLib.MainContext.default()
    deadline = time.time() + 2
    while time.time() < deadline:
        while context.iteration(False):
            pass
        time.sleep(0.05)
    pyatspi.Registry.deregisterEventListener(focused, "focus:")
    names = set(heard)
    for want in ["Open Recent", "Head-related set", "Design method", "Resume each file where it was left",
                 "Export..."]:
        check(want in names, "More... reaches %r" % want)
    w.keys("Escape")


def queued(kelvaton, work):
    """Several files named are the queue: its list shows them, Next passes over the one that will
    not open (marked with why), Previous comes back."""
    first, second = os.path.join(work, "first.amb"), os.path.join(work, "second.amb")
    bformat(first)
    bformat(second)
    broken = os.path.join(work, "broken.wav")
    with open(broken, "wb") as f:
        f.write(b"RIFF\x04\x00\x00\x00WAVE")
    w = Window(kelvaton, [first, broken, second], work)
    listing = lambda: [n.name for n in nodes(w.find("Queue", "list"))] if w.find("Queue", "list") else []
    check(w.text("Soundfile") == first and len(listing()) == 3 and "first.amb  (B-format(1st), " in listing()[0],
          "three files named: the first open, all three listed with format and length (%r)" % listing())
    press(w.find("Next", "push button"))
    check(until(lambda: w.text("Soundfile") == second), "Next passes over the file that will not open")
    check(any("broken.wav" in n and "not played: Cannot open Soundfile" in n for n in listing()),
          "which the list marks with why (%r)" % listing())
    press(w.find("Previous", "push button"))
    check(until(lambda: w.text("Soundfile") == first), "Previous comes back to the first")
    w.close()


def mapgrows(kelvaton, work):
    """A window made larger gives the room to the map; the template stays where it is."""
    take = os.path.join(work, "quad.amb")
    w = Window(kelvaton, [take], work)
    fieldmap = w.find("Sound field map") if w.app else None
    play = w.find("Play", "push button") if w.app else None
    if fieldmap is None or play is None:
        check(False, "the map and Play are on the bus")
        w.close()
        return
    before = fieldmap.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    playat = play.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    win = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(w.process.pid)],
                         capture_output=True, text=True).stdout.split()[0]
    geometry = dict(line.split("=") for line in subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", win], capture_output=True, text=True).stdout.split())
    width, height = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
    subprocess.run(["xdotool", "windowsize", "--sync", win, str(width + 300), str(height + 200)],
                   capture_output=True)
    grown = lambda: fieldmap.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    until(lambda: grown().width > before.width)
    after = grown()
    check(after.width == before.width + 300 and after.height == before.height + 200,
          "the map takes the room: %dx%d, was %dx%d" % (after.width, after.height, before.width,
                                                        before.height))
    moved = play.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    check((moved.x, moved.y) == (playat.x, playat.y), "the template stays where it is")
    w.close()


def keyboard(kelvaton, work):
    """Keys that do not quit: with a file open the focus is on Play, so Space and Enter play and
    Escape closes; Return in Yaw takes the number; the arrows with Shift and Ctrl step 5 s and a
    minute from anywhere; Ctrl+O while playing stops and asks for a file."""
    server, sound = soundserver(work)
    take = os.path.join(work, "take.amb")
    bformat(take, frames=48000 * 200)
    for key in ["space", "Return"]:
        w = Window(kelvaton, [take], work, sound)
        w.keys(key)
        check(w.alive() and until(w.playing), "%s plays, and the window stays" % key)
        w.close()
    w = Window(kelvaton, [take], work, sound)
    w.keys("Escape")
    check(until(lambda: not w.alive()), "Escape closes the window")
    w.close()

    w = Window(kelvaton, [take], work, sound)
    yaw = w.find("Yaw", "spin button") if w.app else None
    if yaw is not None:
        yaw.queryComponent().grabFocus()
    w.keys("ctrl+a", "9", "0", "Return")
    value = yaw.queryValue().currentValue if yaw is not None else None
    check(w.alive() and value == 90.0 and not w.playing(),
          "Return in Yaw takes 90 and nothing else (Yaw %r)" % value)
    w.close()

    w = Window(kelvaton, [take], work, sound)
    for key, want in [("ctrl+Right", "1:00.0"), ("shift+Right", "1:05.0"),
                      ("shift+Left", "1:00.0"), ("ctrl+Left", "0:00.0"), ("shift+Left", "0:00.0")]:
        w.keys(key)
        got = w.text("Time")
        check(got == want + " / 3:20.0", "%s goes to %s (time %r)" % (key, want, got))
    w.keys("space")
    check(until(w.playing), "Space plays the file from there")
    w.keys("ctrl+o")
    asked = until(lambda: not w.playing() and any(
        n.getRoleName() in ("file chooser", "dialog") and n.name != "Kelvaton"
        for n in nodes(w.app)))
    check(w.alive() and asked, "Ctrl+O while playing stops and asks for a file")
    w.close()
    recentandresume(kelvaton, work, sound)
    firstplay(kelvaton, work, sound)
    server.terminate()
    server.wait()


def remembered(kelvaton, work):
    """How the user listens (Headphones) and the volume are there again at the next start."""
    home = tempfile.mkdtemp()
    take = os.path.join(work, "quad.amb")
    w = Window(kelvaton, [take], home)
    box = w.find("Headphones", "check box") if w.app else None
    if box is not None:
        box.queryAction().doAction(0)
    volume = w.find("Volume", "slider") if w.app else None
    check(volume is not None and bool(volume.description), "the volume is on the bus, with a tip")
    if volume is not None:
        volume.queryValue().currentValue = -120.0  # tenths of a dB
    until(lambda: w.text("Volume in dB") == "-12.0 dB")
    w.close()
    w = Window(kelvaton, [take], home)
    box = w.find("Headphones", "check box") if w.app else None
    check(box is not None and box.getState().contains(pyatspi.STATE_CHECKED),
          "Headphones is ticked again at the next start")
    got = w.text("Volume in dB") if w.app else None
    check(got == "-12.0 dB", "the volume is -12 dB again at the next start (%r)" % got)
    w.close()


def recentandresume(kelvaton, work, sound):
    """A file opened is on the desktop's recently-used list under Kelvaton's name; with "Resume
    each file where it was left" ticked (from More...), the next start opens it where it was."""
    home = tempfile.mkdtemp()
    # Resume ticked as the menu leaves it (the menu itself is the window tests').
    os.makedirs(os.path.join(home, "Kelvaton"))
    with open(os.path.join(home, "Kelvaton", "kelvaton.conf"), "w") as f:
        f.write("[playback]\nresume=true\n")
    take = os.path.join(work, "take.amb")
    w = Window(kelvaton, [take], home, sound, data=home)
    listed = os.path.join(home, "recently-used.xbel")
    text = open(listed).read() if os.path.exists(listed) else ""
    check("file://" + take in text and 'name="kelvaton"' in text,
          "the file opened is on the desktop's recently-used list")
    w.keys("ctrl+Right", "Escape")
    check(until(lambda: not w.alive()), "Escape closes the window")
    w.close()
    w = Window(kelvaton, [take], home, sound, data=home)
    got = w.text("Time") if w.app else None
    check(got == "1:00.0 / 3:20.0", "the next start opens it where it was left (time %r)" % got)
    w.close()


def main():
    kelvaton = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp()
    quad = os.path.join(work, "quad.amb")
    bformat(quad)

    w = Window(kelvaton, ["--rotate", "45,-10", quad], work)
    check(w.app is not None, "the window is on the accessibility bus")
    if w.app is None:
        w.close()
        return 1
    for name, want in [("Stream format", "B-format(1st)"), ("Channels", "4"),
                       ("Sample Rate", "48000"), ("Length(secs)", "1.00"), ("Soundfile", quad)]:
        got = w.text(name)
        check(got == want, "the field %r reads %r (got %r)" % (name, want, got))
    for label in ["W", "X", "Y", "Z"]:
        meter = w.find(label)
        role = meter.getRoleName() if meter else None
        check(role not in (None, "unknown"), "the meter %r has a role a reader knows (%r)" % (label, role))
        if meter is not None and "Value" in pyatspi.listInterfaces(meter):
            value = meter.queryValue().currentValue
            check(value == -60.0, "the meter %r reads -60 dBFS while silent (%r)" % (label, value))
        else:
            check(False, "the meter %r has a value" % label)
    time_ = w.text("Time")
    check(time_ == "0:00.0 / 0:01.0", "the time reads '0:00.0 / 0:01.0' (got %r)" % time_)
    slider = w.find("Position", "slider")
    check(slider is not None and slider.queryValue().currentValue == 0.0,
          "the position slider reads 0 before playing")
    # An assistive tool sets the slider's value as a drag would: the place (and the time) follow.
    if slider is not None:
        slider.queryValue().currentValue = 50.0  # percent
        deadline = time.time() + 5
        while time.time() < deadline and w.text("Time") != "0:00.5 / 0:01.0":
            time.sleep(0.1)
        got = w.text("Time")
        check(got == "0:00.5 / 0:01.0", "a value set over the bus goes there (time %r)" % got)
    for name, want in [("Yaw", 45.0), ("Pitch", -10.0), ("Roll", 0.0)]:
        box = w.find(name, "spin button")
        value = box.queryValue().currentValue if box and "Value" in pyatspi.listInterfaces(box) else None
        check(value == want, "the %s box reads %r degrees (got %r)" % (name, want, value))
    check(w.find("Sound field map") is not None, "the map of a B-format file is on the bus")
    tracker = w.text("Head tracker")
    check(tracker == "Head tracker: off", "the head tracker reads 'Head tracker: off' (got %r)" % tracker)
    loudness = w.text("Loudness")
    check(loudness == "Loudness: not playing", "the loudness reads 'Loudness: not playing' (got %r)" % loudness)
    check(w.find("Measure file", "push button") is not None, "the file's loudness can be asked for")
    inview(w)
    w.close()

    # A decoder designed from a layout tells a reader how well it does, with the speakers and
    # with its picture.
    w = Window(kelvaton, ["--layout", "4+7+0", quad], work)
    speakers = w.find("Speakers", "label") if w.app else None
    said = speakers.description if speakers is not None else ""
    check("above the horizon" in said and "rE at least" in said,
          "the design's quality is read with the speakers (%r)" % said)
    shown = w.text("Speakers") or ""
    check(shown.startswith("12 speakers, order 1 (AllRAD): "),
          "the speakers read the design for the file's first order (%r)" % shown)
    picture = w.find("Decoder quality") if w.app else None
    check(picture is not None and picture.description == said,
          "its picture says the same (%r)" % (picture.description if picture else None))
    w.close()

    # Words after -- are the file's name, even where Qt would take them for its options.
    # ("-reverse" takes the default extension KSQ_SOUND_EXT gives a name without one.)
    for words, name, file in [(["--", "-reverse"], "-reverse", "-reverse.wav"),
                              (["--", "-style", "take.wav"], "-style take.wav", "-style take.wav")]:
        bformat(os.path.join(work, file))
        w = Window(kelvaton, words, work)
        got = w.text("Soundfile") if w.app else None
        check(got == name, "%s opens %r (got %r)" % (" ".join(words), name, got))
        if w.app is not None:
            open_ = w.find("Open", "push button").queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            play = w.find("Play", "push button").queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            check(open_.x < play.x, "the layout runs left to right")
        w.close()

    # A normalised Play measures the whole file first, as a job: the window answers meanwhile and
    # shows how far it is; Cancel ends it and nothing plays.
    long = os.path.join(work, "long.amb")
    bformat(long, frames=48000 * 300)
    w = Window(kelvaton, ["--headphones", "--normalize", "-23", long], work)
    play = w.find("Play", "push button") if w.app else None
    if play is not None:
        play.queryAction().doAction(0)
    deadline = time.time() + 20
    line = None
    while time.time() < deadline and not line:
        time.sleep(0.1)
        line = w.text("Progress") if w.app else None
    check(bool(line) and line.startswith("Measuring the loudness for Normalize: "),
          "the scan's progress is on the bus (%r)" % line)
    yaw = w.find("Yaw", "spin button") if w.app else None
    if yaw is not None:
        yaw.queryValue().currentValue = 30.0
    got = yaw.queryValue().currentValue if yaw is not None else None
    check(got == 30.0, "the window answers while the scan runs (Yaw %r)" % got)
    later = w.text("Progress") if w.app else None
    check(bool(later), "the scan is still under way (%r)" % later)
    cancel = w.find("Cancel the job", "push button") if w.app else None
    check(cancel is not None, "the scan can be cancelled")
    if cancel is not None:
        cancel.queryAction().doAction(0)
    deadline = time.time() + 10
    while time.time() < deadline and w.find("Progress") is not None:
        time.sleep(0.1)
    check(w.find("Progress") is None, "Cancel ends the scan")
    play = w.find("Play", "push button") if w.app else None
    enabled = play is not None and play.getState().contains(pyatspi.STATE_SENSITIVE)
    check(enabled, "Play can be pressed again")
    w.close()

    keyboard(kelvaton, work)
    remembered(kelvaton, work)
    ambixfound(kelvaton, work)
    badfile(kelvaton, work)
    mapgrows(kelvaton, work)
    queued(kelvaton, work)

    print("%d passed, %d failed" % (0 if failures else 1, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
