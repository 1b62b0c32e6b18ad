// Many files at once: each rendered or measured by the same plan as the file alone, several at a
// time on threads of their own. A batch of renders keeps a manifest in its folder, one JSON line
// per file finished, so that a run killed at any moment and run again renders only the rest.
#pragma once

#include "session/choices.h"
#include "session/jobs.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace session {

// What tells one content of an input from another: its size, modification time and 128-bit
// xxHash (XXH3, as xxhsum -H2 gives it: fast enough that reading the file costs more).
struct FileIdentity {
    std::int64_t size = 0;
    std::int64_t mtimens = 0; // nanoseconds since the epoch
    std::string xxh128;       // hex
};
bool identify(const std::string& name, FileIdentity* id, std::string* why);

// One input's outcome.
struct BatchItem {
    std::size_t index = 0; // its place among the inputs
    std::string input;
    std::string output; // its name in the folder (renders)
    bool ok = false;
    bool skipped = false; // the manifest showed it done for this content and these options
    std::string why;      // why it failed
    std::int64_t frames = 0;
    int channels = 0;
    // Loudness (LUFS, LU, dBTP); NaN where it has none. A render's are of what it wrote: the
    // channels as they are, or W alone for ambiX.
    double integrated = std::numeric_limits<double>::quiet_NaN();
    double range = std::numeric_limits<double>::quiet_NaN();
    double truepeak = std::numeric_limits<double>::quiet_NaN();
    double w = std::numeric_limits<double>::quiet_NaN(); // W alone, for B-format measured
    std::string delivery;                                // as heard, for a measurement
    double seconds = 0;                                  // what it took
};

// Runs work on each input, jobs at a time, in the order given; the caller collects the items as
// they finish.
class Batch {
  public:
    using Work = std::function<BatchItem(const std::string& input, const Progress& progress)>;
    Batch(std::vector<std::string> inputs, int jobs, Work work);
    ~Batch(); // cancels what runs and waits for it
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // The items finished since the last call, after waiting up to ms for one.
    std::vector<BatchItem> collect(int ms);
    // Every item finished and collected.
    bool over() const;
    // The whole batch's progress, with the time left.
    JobProgress progress() const;
    // Work under way stops (a render removes its unfinished file); what has not begun never does.
    void cancel();
    int jobs() const { return int(workers.size()); }

  private:
    void run(std::size_t worker);

    std::vector<std::string> inputs;
    Work work;
    std::vector<std::thread> workers;
    std::unique_ptr<std::atomic<double>[]> fraction; // each worker's file, 0..1
    std::atomic<std::size_t> nextinput{0};
    std::atomic<bool> stop{false};
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<BatchItem> finished; // under lock, not yet collected
    std::size_t ended = 0;           // under lock
    std::size_t alive = 0;           // workers still running, under lock
    std::chrono::steady_clock::time_point began;
};

// The cores this process may run on: the default number of jobs.
int usablecores();

// The names of a list: one a line (an empty line is none); "-" reads standard input.
bool readlist(const std::string& list, std::vector<std::string>* names, std::string* why);

// What a render of many files asks: the one mode and choices of --render, and where it writes.
struct RenderAsk {
    std::string kind; // binaural, speakers or ambix
    Choices choices;
    std::vector<std::string> given; // the choices' words as given
};

// The choices that shape what a render writes, in one form whatever order or spelling they were
// given in (90 and 1:30 alike): a JSON object, the manifest's "options".
std::string renderoptions(const RenderAsk& ask);

// Where an input's render goes in the folder: its own name with .wav, or .bw64.
std::string outputname(const std::string& input, bool bw64);

// The work of rendering each input into the folder, as a single --render would with the same
// choices, under a hidden name renamed when complete; the manifest line appended once it is. An
// input the manifest shows done (same content, same options, the output there) is skipped.
// Unfinished files of renders that were killed (their process gone) are removed when it starts.
class RenderBatchWork {
  public:
    // False with the reason when the folder cannot be made or its manifest read.
    bool prepare(const RenderAsk& ask, std::string* why);
    // The delivery of this input set up once (the head-related set loaded and the design made
    // and kept), so that the jobs that start together find it made rather than each making it.
    void warm(const std::string& input) const;
    BatchItem operator()(const std::string& input, const Progress& progress);
    const std::string& manifestpath() const { return manifest; }

  private:
    bool append(const std::string& line);

    RenderAsk ask;
    std::string options, manifest;
    struct Done {
        std::string input, options, output, xxh128;
        std::int64_t size = 0, mtimens = 0;
    };
    std::vector<Done> done; // as the manifest said when the batch began (last line of each)
    std::mutex writing;
    std::vector<std::string> claimed; // outputs this run writes, under writing
};

// The delivery of this input as heard set up once, as RenderBatchWork::warm does for a render.
void warmmeasure(const std::string& input, const Choices& choices);

// The work of measuring each input's loudness as --loudness does for one file, and its outcome as
// a line of JSON.
BatchItem measureone(const std::string& input, const Choices& choices, const Progress& progress);
std::string loudnessjson(const BatchItem& item);

} // namespace session
