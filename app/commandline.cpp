/*
 * Carries out the command line's modes that need no window, each as one function that prints its
 * result and returns the exit status. A mode first checks its options. For a single file it then
 * gets the name and the session's plan through planned() and runs any measuring or rendering under
 * underjob(); many files go through a session::Batch under underbatch(). Both of these loops poll
 * interruptedby, the one variable the signal handler writes, so cancelling happens in ordinary
 * code and not inside the handler. Results go to standard output, while progress, warnings and
 * reasons go to standard error, so the output can be piped on.
 */
#include "app/commandline.h"

#include "field/convention.h"
#include "field/design.h"
#include "session/batch.h"
#include "session/plan.h"
#include "session/session.h"

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace {

// Puts a name the shell split at its spaces back together: {"my", "song.wav"} gives "my song.wav",
// and no words give an empty string.
std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

// The file named and its plan; otherwise the exit status, the reason said.
int planned(const session::Command& c, const char* mode, std::string* name, session::Plan* plan) {
    // Wrong usage is 2 and leaves name and plan untouched; a plan that cannot be made is 1, and by
    // then name is already set.
    if (c.rest.empty()) {
        std::fprintf(stderr, "kelvaton: %s needs a file\n", mode);
        return 2;
    }
    *name = joined(c.rest);
    sfstartup("kelvaton");
    std::vector<std::string> warnings;
    std::string why;
    const bool ok = session::commandplan(*name, c.choices, plan, &warnings, &why);
    // The warnings are printed whether or not the plan succeeded, and before the reason, so a
    // failure still shows what led up to it.
    for (const std::string& w : warnings) std::fprintf(stderr, "kelvaton: %s\n", w.c_str());
    if (!ok) {
        std::fprintf(stderr, "kelvaton: %s\n", why.c_str());
        return 1;
    }
    // Zero is what lets callers write "if (const int status = planned(...)) return status;" and
    // carry on with a filled plan.
    return 0;
}

// Zero means no signal yet, which works because signal numbers are positive. volatile sig_atomic_t
// is the type the language lets a handler write while ordinary code reads it.
volatile std::sig_atomic_t interruptedby = 0;

// Only stores the number: printing, locking or allocating is not allowed in a signal handler, so
// the loops below do the rest.
void interrupt(int signal) { interruptedby = signal; }

// Ctrl+C and SIGTERM noted in interruptedby while it lives, handled as before once it is gone.
struct Catching {
    struct sigaction oldint {
    }, oldterm{};
    Catching() {
        // The empty braces zero the whole structure, sa_flags included. Without SA_RESTART a
        // blocking call that the signal cuts short may return with EINTR instead of resuming.
        struct sigaction catching {};
        catching.sa_handler = interrupt;
        sigemptyset(&catching.sa_mask);
        ::sigaction(SIGINT, &catching, &oldint);
        ::sigaction(SIGTERM, &catching, &oldterm);
    }
    ~Catching() {
        ::sigaction(SIGINT, &oldint, nullptr);
        ::sigaction(SIGTERM, &oldterm, nullptr);
    }
    // A copy would put the old handlers back as soon as the first of the two was destroyed, while
    // the other still relied on its own being in place.
    Catching(const Catching&) = delete;
    Catching& operator=(const Catching&) = delete;
};

// Runs work as a job, its progress overwritten in place on a terminal; false with the reason.
// Ctrl+C or SIGTERM cancels the job (a render removes its unfinished file, and the file it would
// have replaced stays), then ends the program by that signal as it would have.
bool underjob(const char* label, const session::Runner::Work& work, std::string* why) {
    // Starts the work on the runner, then stays in a loop that looks for a signal, waits a little,
    // collects the end of the job and redraws the progress. The result comes through the callback
    // into end, and what the work itself produces comes through whatever its lambda captured, so
    // callers read those variables only after this returns.
    session::Runner runner;
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    session::JobEnd end;
    bool over = false;
    const Catching catching;
    // The callback writes to end and over in this stack frame, so the function must not return
    // while the job can still report. The loop ends only when over is set or collect() says the
    // job is done.
    runner.start(label, work, [&](const session::JobEnd& e) {
        end = e;
        over = true;
    });
    // -1 means no progress line has been written. It differs from every real percentage, so even
    // 0% is drawn, and the later checks for shown >= 0 know whether there is a line to end or
    // wipe.
    int shown = -1;
    while (!over) {
        if (interruptedby) {
            runner.cancel();
            if (terminal && shown >= 0) std::fputc('\n', stderr);
            // Death by a signal does not flush stdio, so whatever is still buffered in the open
            // output streams is written out first.
            std::fflush(nullptr);
            ::signal(interruptedby, SIG_DFL);
            // With the default action back in place the signal now ends the process, and the
            // calling shell sees a program killed by that signal and not an ordinary exit status.
            std::raise(interruptedby);
        }
        runner.wait(100);
        if (runner.collect()) break;
        const session::JobProgress p = runner.progress();
        // Cut down to a whole number: done = 0.426 shows 42%. The line is rewritten only when this
        // number changes, so the time left is refreshed at the same moments.
        const int percent = int(p.done * 100);
        if (terminal && percent != shown) {
            shown = percent;
            if (p.secondsleft >= 0)
                std::fprintf(stderr, "\r%s: %d%%, %.0f s left  ", label, percent, p.secondsleft);
            else
                std::fprintf(stderr, "\r%s: %d%%", label, percent);
        }
    }
    // Blanks over the progress line and returns to its start, so that what the caller prints next
    // does not land behind the leftovers of it.
    if (terminal && shown >= 0) std::fputs("\r                                        \r", stderr);
    *why = end.why;
    return end.ok;
}

// Runs a batch with its overall progress on a terminal, each finished item handed to said as it
// comes; Ctrl+C or SIGTERM stops the work under way (a render removes its unfinished file) and
// ends the program by that signal. False when any item failed.
bool underbatch(const char* label, session::Batch& batch,
                const std::function<void(const session::BatchItem&)>& said, std::size_t total) {
    // Everything here runs on the calling thread, said included, so callers may count and print in
    // said without a lock. total serves only the "n of total" text; the loop ends when the batch
    // says it is over.
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    const Catching catching;
    bool allok = true, shown = false;
    std::size_t finished = 0;
    // Called before anything else is printed, as results and progress may share one terminal. It
    // does nothing when no progress line is showing, so calling it twice does no harm.
    auto clearline = [&] {
        if (terminal && shown) std::fputs("\r\033[K", stderr);
        shown = false;
    };
    while (!batch.over()) {
        if (interruptedby) {
            // After cancel() the loop goes on collecting until the batch is over, which gives the
            // running items the time to stop and tidy up before the signal ends the process. What
            // is collected here is dropped without a call to said.
            batch.cancel();
            while (!batch.over()) batch.collect(100);
            clearline();
            std::fflush(nullptr);
            ::signal(interruptedby, SIG_DFL);
            std::raise(interruptedby);
        }
        for (const session::BatchItem& item : batch.collect(100)) {
            clearline();
            said(item);
            // One failed item makes the result false for good, but the remaining items still run
            // and are still reported.
            allok = allok && item.ok;
            ++finished;
            // Standard output is fully buffered when it is a pipe or a file; flushing after each
            // item lets a reader follow the batch as it goes.
            std::fflush(stdout);
        }
        if (terminal) {
            const session::JobProgress p = batch.progress();
            std::fprintf(stderr, "\r%s: %zu of %zu files, %d%%", label, finished, total,
                         int(p.done * 100));
            if (p.secondsleft >= 0) std::fprintf(stderr, ", %.0f s left", p.secondsleft);
            // Erases from the cursor to the end of the line, because the new text may be shorter
            // than the last, as when the time left drops out.
            std::fputs("\033[K", stderr);
            shown = true;
        }
    }
    clearline();
    return allok;
}

// The files a mode of many names takes: each word a file, and the list's.
bool namesof(const session::Command& c, std::vector<std::string>* names) {
    *names = c.rest;
    // names already holds the words of the command line when the list is read, and a list that
    // cannot be read fails the whole mode before any file is touched.
    std::string why;
    if (!c.choices.fromlist.empty() && !session::readlist(c.choices.fromlist, names, &why)) {
        std::fprintf(stderr, "kelvaton: %s\n", why.c_str());
        return false;
    }
    return true;
}

// A count of zero or less stands for "not given" and falls back to usablecores().
int jobsof(const session::Command& c) {
    return c.choices.jobs > 0 ? c.choices.jobs : session::usablecores();
}

// Two decimals and the unit: -23.5 with "LUFS" gives "-23.50 LUFS". Whatever is not finite prints
// as -inf, NaN too, so a caller for whom NaN means "no figure" must test for it first.
std::string figure(double v, const char* unit) {
    char text[64];
    if (std::isfinite(v))
        std::snprintf(text, sizeof text, "%.2f %s", v, unit);
    else
        std::snprintf(text, sizeof text, "-inf %s", unit);
    return text;
}

} // namespace

namespace {

// Several files measured at once: a table, or a line of JSON each.
int printloudnesses(const session::Command& c, const std::vector<std::string>& names) {
    sfstartup("kelvaton");
    // The workers reach this through a reference. It is declared before batch and therefore
    // destroyed after it.
    const session::Choices choices = c.choices;
    if (jobsof(c) > 1 && names.size() > 1) session::warmmeasure(names.front(), choices);
    session::Batch batch(names, jobsof(c),
                         [&choices](const std::string& in, const session::Progress& progress) {
                             return session::measureone(in, choices, progress);
                         });
    // The name column starts at 4, the length of its heading "file", grows to the longest name and
    // stops at 60. printf pads but does not cut, so a name of 80 characters is printed whole and
    // pushes its own row to the right.
    std::size_t width = 4;
    for (const std::string& n : names) width = std::max(width, n.size());
    width = std::min<std::size_t>(width, 60);
    if (!c.choices.json)
        std::printf("%-*s  %12s  %9s  %11s  %12s\n", int(width), "file", "integrated", "range",
                    "true peak", "W alone");
    // In the order given, each as soon as those before it are.
    std::vector<std::optional<session::BatchItem>> ready(names.size());
    // The first position not yet printed; everything before it is out. Files 0, 1 and 2 may finish
    // as 2, 0, 1: 2 is only stored, 0 prints itself, and 1 then prints itself and the waiting 2.
    std::size_t next = 0;
    const bool ok =
        batch.jobs() == 0 ||
        underbatch(
            "measuring", batch,
            [&](const session::BatchItem& finished) {
                ready[finished.index] = finished;
                for (; next < ready.size() && ready[next]; ++next) {
                    const session::BatchItem& item = *ready[next];
                    // A failed file still gets its line of JSON here, so each input has one. In
                    // the table it has no row, and its reason appears on standard error alone;
                    // with JSON the reason goes there as well.
                    if (c.choices.json) {
                        std::printf("%s\n", session::loudnessjson(item).c_str());
                    } else if (item.ok) {
                        std::printf("%-*s  %12s  %9s  %11s  %12s\n", int(width), item.input.c_str(),
                                    figure(item.integrated, "LUFS").c_str(),
                                    figure(item.range, "LU").c_str(),
                                    figure(item.truepeak, "dBTP").c_str(),
                                    std::isnan(item.w) ? "" : figure(item.w, "LUFS").c_str());
                    }
                    if (!item.ok)
                        std::fprintf(stderr, "kelvaton: %s: %s\n", item.input.c_str(),
                                     item.why.c_str());
                }
            },
            names.size());
    return ok ? 0 : 1;
}

} // namespace

// Chooses between the detailed report of one file, made here under underjob(), and
// printloudnesses() for several names, a list or JSON.
int printloudness(const session::Command& c) {
    // Several names (each word a file unless they name one file with spaces), a list, or JSON.
    std::vector<std::string> names;
    if (!namesof(c, &names)) return 1;
    // Passing an error code makes exists() report trouble with the path as "not there" instead of
    // throwing.
    std::error_code ec;
    // For the words "my" and "song.wav" this is true when a file "my song.wav" exists; otherwise
    // they are taken as two files. With a list the question does not arise, and the words are
    // files of their own beside it.
    const bool onename = c.choices.fromlist.empty() &&
                         (c.rest.size() <= 1 || std::filesystem::exists(joined(c.rest), ec));
    if (!onename || c.choices.json) {
        if (onename) names = {joined(c.rest)};
        if (names.empty()) {
            std::fputs("kelvaton: --loudness needs a file\n", stderr);
            return 2;
        }
        return printloudnesses(c, names);
    }
    std::string name;
    session::Plan plan;
    if (const int status = planned(c, "--loudness", &name, &plan)) return status;
    field::LoudnessFigures f;
    std::string why;
    const field::ChainSetup setup = plan.setup;
    if (!underjob(
            "measuring",
            [&](const session::Progress& progress, std::string* w) {
                return field::measurefile(name, setup, &f, w, progress);
            },
            &why)) {
        std::fprintf(stderr, "kelvaton: %s: %s\n", name.c_str(), why.c_str());
        return 1;
    }
    // Indexed by the number of the delivery, so the order of these texts must follow that of
    // field::Delivery, and a new delivery needs its text at the matching place.
    static const char* const delivered[] = {"the channels as they are", "the square",
                                            "the preset's speakers", "headphones"};
    std::printf("as heard: %s\n", delivered[int(setup.delivery)]);
    std::printf("integrated: %s\n", figure(f.integrated, "LUFS").c_str());
    std::printf("loudness range: %s\n", figure(f.range, "LU").c_str());
    std::printf("true peak: %s\n", figure(f.truepeak, "dBTP").c_str());
    if (f.hasw) std::printf("W alone: %s\n", figure(f.w, "LUFS").c_str());
    return 0;
}

// Measures which convention the levels of the file speak for, compares it with the one it would be
// played by, and turns the answer into words and an exit status. Here 1 can also mean that the
// measuring went well but the file does not play properly as it is.
int printconvention(const session::Command& c) {
    std::string name;
    session::Plan plan;
    if (const int status = planned(c, "--convention", &name, &plan)) return status;
    field::ConventionVerdict v;
    std::string why;
    field::ChainSetup setup = plan.setup;
    // A plain file of a whole order's channels (nine or more, no channel mask) is read as ambiX:
    // its levels say whether --ambix is what it needs.
    const int order = field::ambixorder(setup.channels);
    // Order n has (n + 1) x (n + 1) channels, so order 2 is nine channels and order 3 sixteen. A
    // plain four-channel file would be first order and does not qualify.
    const bool plaincandidate =
        setup.layout == field::Layout::plain && setup.chanmask == 0 && order >= 2;
    // setup is a copy, so reading the file as ambiX holds for this measurement only and the plan
    // keeps its plain layout.
    if (plaincandidate) setup.layout = field::Layout::ambix;
    if (!underjob(
            "measuring",
            [&](const session::Progress& progress, std::string* w) {
                return field::conventionoffile(name, setup.channels, setup.layout, setup.adm, &v, w,
                                               progress, 0, &setup.aformat);
            },
            &why)) {
        std::fprintf(stderr, "kelvaton: %s: %s\n", name.c_str(), why.c_str());
        return 1;
    }
    // Taken after the layout may have been changed above, so a plain candidate is compared with
    // SN3D, the convention of ambiX.
    const field::Convention played =
        setup.layout == field::Layout::fuma ? field::Convention::fuma : field::Convention::sn3d;
    // Both ways out of this branch return 1: even a file that measures as good ambiX plays as
    // plain channels until --ambix is given.
    if (plaincandidate) {
        // Played as it is, it is not B-format at all: said so whatever its levels say.
        if (!v.known || v.convention != field::Convention::sn3d) {
            std::fprintf(stderr, "kelvaton: %s: not B-format (%s, read as ambiX)\n", name.c_str(),
                         field::conventionsaying(v, played).c_str());
            return 1;
        }
        // The position is the order, and the first two entries only keep it so, since order is at
        // least 2 here. The last, 7th, belongs to 64 channels.
        static const char* const nth[] = {"", "1st", "2nd", "3rd", "4th", "5th", "6th", "7th"};
        std::printf("Read as ambiX: %s. It plays as plain channels; --ambix plays it as "
                    "ambiX(%s)\n",
                    field::conventionsaying(v, played).c_str(), nth[order]);
        return 1;
    }
    std::printf("%s\n", field::conventionsaying(v, played).c_str());
    // A script can tell a file that would play wrongly from one that plays as it is.
    return field::conventionwarning(v, played).empty() ? 0 : 1;
}

namespace {

// Each file rendered into --out-dir as --render alone would, several at once, the manifest kept.
int renderbatch(const session::Command& c) {
    const std::string& dir = c.choices.outdir;
    // renderfromcommand() comes here for --out-dir or --from-list, so an empty directory means
    // that only the list was given.
    if (dir.empty()) {
        std::fputs("kelvaton: --from-list needs --out-dir DIR\n", stderr);
        return 2;
    }
    if (!c.choices.out.empty()) {
        std::fputs("kelvaton: --out and --out-dir cannot be used together\n", stderr);
        return 2;
    }
    std::vector<std::string> names;
    if (!namesof(c, &names)) return 1;
    if (names.empty()) {
        std::fputs("kelvaton: --render needs a file\n", stderr);
        return 2;
    }
    sfstartup("kelvaton");
    session::RenderBatchWork work;
    std::string why;
    // Must succeed before warm() or any worker uses work. Options that cannot be used therefore
    // stop the batch once, here, and not once for each file.
    if (!work.prepare({c.modevalue, c.choices, c.given}, &why)) {
        std::fprintf(stderr, "kelvaton: %s\n", why.c_str());
        return 1;
    }
    if (jobsof(c) > 1 && names.size() > 1) work.warm(names.front());
    // The workers share this one work object by reference, which is why it is declared before the
    // batch.
    session::Batch batch(names, jobsof(c),
                         [&work](const std::string& in, const session::Progress& progress) {
                             return work(in, progress);
                         });
    // Plain counters are enough, because underbatch() calls the lambda below on this thread and
    // not on the workers.
    std::size_t rendered = 0, skipped = 0, failed = 0;
    const bool ok = underbatch(
        "rendering", batch,
        [&](const session::BatchItem& item) {
            const std::string out = (std::filesystem::path(dir) / item.output).string();
            // Asked before ok, so that a file finished in an earlier run is counted as already
            // done and not as rendered again.
            if (item.skipped) {
                ++skipped;
                std::printf("already done: %s -> %s\n", item.input.c_str(), out.c_str());
            } else if (item.ok) {
                ++rendered;
                std::printf("done: %s -> %s: %lld frames of %d channels, %s, %s, %.1f s\n",
                            item.input.c_str(), out.c_str(), static_cast<long long>(item.frames),
                            item.channels, figure(item.integrated, "LUFS").c_str(),
                            figure(item.truepeak, "dBTP").c_str(), item.seconds);
            } else {
                ++failed;
                std::fprintf(stderr, "kelvaton: %s: %s\n", item.input.c_str(), item.why.c_str());
            }
        },
        names.size());
    std::printf("%zu rendered, %zu already done, %zu failed (%d jobs); %s\n", rendered, skipped,
                failed, batch.jobs(), work.manifestpath().c_str());
    return ok ? 0 : 1;
}

} // namespace

// Renders one file to --out, or hands over to renderbatch(). The option checks come before
// planned(), so wrong usage is answered with 2 before the input is looked at.
int renderfromcommand(const session::Command& c) {
    if (!c.choices.outdir.empty() || !c.choices.fromlist.empty()) return renderbatch(c);
    // Only reached without --out-dir and --from-list, where a number of jobs has nothing to apply
    // to.
    if (c.choices.jobs > 0) {
        std::fputs("kelvaton: --jobs needs --out-dir DIR\n", stderr);
        return 2;
    }
    const std::string& out = c.choices.out;
    if (out.empty()) {
        std::fputs("kelvaton: --render needs --out FILE\n", stderr);
        return 2;
    }
    if (out == "-") {
        // The header is rewritten as the file grows: a pipe cannot take it.
        std::fputs("kelvaton: --render writes to a file, not to standard output (--out -)\n",
                   stderr);
        return 2;
    }
    std::string in;
    session::Plan plan;
    if (const int status = planned(c, "--render", &in, &plan)) return status;
    // Built after the plan, as it needs the sample rate the plan has found.
    const field::RenderRequest r =
        session::renderrequest(in, out, c.modevalue, c.choices, plan.setup.rate);
    field::RenderResult result;
    session::Normalization n;
    std::string why;
    if (!underjob(
            "rendering",
            [&](const session::Progress& progress, std::string* w) {
                return session::renderplanned(r, plan, nullptr, &result, &n, w, progress);
            },
            &why)) {
        std::fprintf(stderr, "kelvaton: %s: %s\n", r.in.c_str(), why.c_str());
        return 1;
    }
    std::printf("%s: %lld frames of %d channels\n", r.out.c_str(),
                static_cast<long long>(result.frames), result.channels);
    if (result.headlockedleftout)
        std::fprintf(stderr,
                     "kelvaton: %s: its head-locked stereo pair is left out: an ambiX render "
                     "carries the field alone\n",
                     r.in.c_str());
    // The plus sign in the format shows the direction of the gain: 3.5 prints as +3.50 dB. The
    // level and the peak in brackets are the file's own, not those of the render.
    if (n.on)
        std::printf("normalized: %+.2f dB (the file at %s, true peak %s)%s\n", n.gain,
                    figure(n.integrated, "LUFS").c_str(), figure(n.truepeak, "dBTP").c_str(),
                    n.limited ? ", held by the true peak" : "");
    return 0;
}

// Gets a decoder preset in one of two ways, from the plan of a named file or from the layout
// alone, then writes it as text and reports its quality. --layout is required in both cases.
int writeambdecfromcommand(const session::Command& c) {
    const std::string& where = c.choices.layout;
    if (where.empty()) {
        std::fputs("kelvaton: --write-ambdec needs --layout FILE|NAME\n", stderr);
        return 2;
    }
    field::AmbdecPreset preset;
    std::vector<std::string> notes; // what the layout is by its nature
    if (!c.rest.empty()) {
        // For the file's order, through the plan the other commands use.
        std::string name;
        session::Plan plan;
        if (const int status = planned(c, "--write-ambdec", &name, &plan)) return status;
        // Only a file decoded to speakers has a preset in its plan; for any other delivery there
        // is no decoder to write.
        if (plan.setup.delivery != field::Delivery::preset) {
            std::fprintf(stderr, "kelvaton: %s: not B-format: nothing to design for\n",
                         name.c_str());
            return 1;
        }
        preset = plan.setup.preset;
    } else {
        // Third order at most: what the format holds.
        field::SpeakerLayout layout;
        field::DecoderDesign design;
        std::string why;
        if (!field::loadlayout(where, &layout, &why) ||
            !field::designdecoder(layout, 3, session::designoptions(c.choices.design), &design,
                                  &why)) {
            std::fprintf(stderr, "kelvaton: %s: %s\n", where.c_str(), why.c_str());
            return 1;
        }
        // Warnings go to standard error at once, while the notes wait until the file is written
        // and follow the report of it.
        for (const std::string& w : design.warnings)
            std::fprintf(stderr, "kelvaton: %s: %s\n", where.c_str(), w.c_str());
        notes = design.notes;
        preset = design.preset;
    }
    std::string text, why;
    if (!field::ambdectext(preset, &text, &why)) {
        std::fprintf(stderr, "kelvaton: %s: %s\n", where.c_str(), why.c_str());
        return 1;
    }
    // In this mode the option's own value is the path to write, whereas a render takes its path
    // from --out.
    const std::string& out = c.modevalue;
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    // Text may sit in the stream's buffer without an error, so the flush makes a full disk show up
    // here and not after success has been reported.
    if (!(file << text) || !file.flush()) {
        std::fprintf(stderr, "kelvaton: cannot write %s\n", out.c_str());
        file.close();
        std::remove(out.c_str());
        return 1;
    }
    const field::DecoderQuality q = field::decoderquality(preset);
    std::printf("%s: %s\n  above the horizon: %s\n  over the whole sphere: %s\n", out.c_str(),
                preset.description.c_str(), field::qualitytext(q.upper, "").c_str(),
                field::qualitytext(q.whole, "").c_str());
    for (const std::string& n : notes) std::printf("  note: %s\n", n.c_str());
    return 0;
}

// Prints one device per line as name, host API and channels, parted by tabs for scripts. The
// devices are asked for between audioinit() and audioterminate().
int listdevices() {
    if (!session::audioinit(true).ok) {
        std::fputs("kelvaton: the audio library does not start\n", stderr);
        return 1;
    }
    for (const auto& d : session::devices())
        std::printf("%s\t%s\t%d channels\n", d.name.c_str(), d.hostapi.c_str(), d.channels);
    session::audioterminate();
    return 0;
}
