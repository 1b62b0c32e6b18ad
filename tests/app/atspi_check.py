"""The window as a screen reader meets it over the accessibility bus (AT-SPI), not through Qt's
in-process interface: every value field's value, the time, the meters' role and dBFS value, the
slider's value; and file names that look like Qt's own options reaching the window unchanged."""
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

import pyatspi

failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        failures.append(what)


def bformat(path, channels=4, frames=48000, rate=48000):
    """A 16-bit WAVE_FORMAT_EXTENSIBLE B-format file of quiet, steady samples."""
    guid = bytes([1, 0, 0, 0, 0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0, 0, 0])
    fmt = struct.pack("<HHIIHH", 0xFFFE, channels, rate, rate * 2 * channels, 2 * channels, 16)
    fmt += struct.pack("<HHI", 22, 16, 0) + guid
    data = struct.pack("<h", 100) * (channels * frames)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def nodes(node):
    """Every accessible below node, depth first."""
    for child in node:
        if child is None:
            continue
        yield child
        yield from nodes(child)


class Window:
    """The program started with these words, and its window as the bus shows it."""

    def __init__(self, kelvaton, words, cwd):
        # Settings of their own: what one run chooses (a layout) is not the next one's.
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", KSQ_SOUND_EXT="wav",
                   XDG_CONFIG_HOME=cwd)
        self.process = subprocess.Popen([kelvaton] + words, cwd=cwd, env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.app = None
        deadline = time.time() + 60
        while time.time() < deadline and self.app is None:
            time.sleep(0.2)
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.get_process_id() == self.process.pid:
                    if any(n.getRoleName() == "slider" for n in nodes(app)):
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

    def close(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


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

    print("%d passed, %d failed" % (0 if failures else 1, len(failures)))
    return 1 if failures else 0


sys.exit(main())
