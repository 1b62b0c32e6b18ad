/*
 * Spreads a list of soundfiles over a few threads, and holds the two kinds of work done on them:
 * rendering each into a folder, or measuring its loudness. Workers take inputs by a shared
 * counter, call the work function, and queue each result under a lock for collect() to hand out.
 * Rendering keeps a manifest of JSON lines in the output folder; prepare() reads it before the
 * workers start, and each render compares its input's size, time and hash with it to skip what is
 * already done. Cancelling sets one flag, which workers see between inputs and the work sees
 * through its progress callback.
 */
#include "session/batch.h"

#include "field/chain.h"
#include "field/render.h"
#include "session/plan.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <xxhash.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace session {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Names are bytes; JSON holds UTF-8, so a name that is not is written with replacement marks,
// and compared in that form.
std::string dumped(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Measured on the steady clock, so setting the system's time during a run does not bend a
// duration.
double elapsedsince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

} // namespace

// Reads the whole file in pieces of 1 MiB, so memory stays the same for a file of any length. Size
// and time are filled in before the reading, the hash only at its end: after false, id may be half
// filled.
bool identify(const std::string& name, FileIdentity* id, std::string* why) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Asked of the open descriptor rather than the name, so the file checked is the file read.
    // When fstat itself fails, st is still all zero and the reason given is "not a regular file".
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = S_ISDIR(st.st_mode) ? "a folder, not a soundfile" : "not a regular file";
        ::close(fd);
        return false;
    }
    id->size = st.st_size;
    id->mtimens = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    XXH3_state_t* sum = XXH3_createState();
    std::vector<unsigned char> buf(1 << 20);
    bool ok = sum && XXH3_128bits_reset(sum) == XXH_OK;
    while (ok) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        // A signal that arrives before any byte was read is no error of the file: the same read is
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        XXH3_128bits_update(sum, buf.data(), std::size_t(n));
    }
    if (ok) {
        // As xxhsum -H2 writes it: the canonical (big-endian) bytes in hex.
        XXH128_canonical_t canonical;
        XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(sum));
        static const char hex[] = "0123456789abcdef";
        id->xxh128.clear();
        // High half first: the byte 0xa7 becomes "a7". Sixteen bytes make 32 digits.
        for (unsigned char b : canonical.digest) {
            id->xxh128 += hex[b >> 4];
            id->xxh128 += hex[b & 15];
        }
    }
    XXH3_freeState(sum);
    ::close(fd);
    return ok;
}

// Starts between one thread and one per input: jobs 0 gives one, jobs 8 with three inputs gives
// three. With no inputs there are no threads, and over() is true at once.
Batch::Batch(std::vector<std::string> names, int jobs, Work w)
    : inputs(std::move(names)), work(std::move(w)), began(std::chrono::steady_clock::now()) {
    const std::size_t n = std::min<std::size_t>(std::size_t(std::max(jobs, 1)), inputs.size());
    // A plain array, since atomics can be neither copied nor moved as a vector's growth would
    // need.
    fraction = std::make_unique<std::atomic<double>[]>(std::max<std::size_t>(n, 1));
    for (std::size_t i = 0; i < n; ++i) fraction[i] = 0;
    // Set in full before the first thread starts. Counted up thread by thread, it could fall to 0
    // while others were still to come, and over() would say so too early.
    alive = n;
    for (std::size_t i = 0; i < n; ++i)
        workers.emplace_back([this, i] {
            run(i);
            // Told under the lock, so that a collect() waiting with nothing finished wakes when
            // the last worker ends, instead of sitting out its time.
            std::lock_guard<std::mutex> hold(lock);
            --alive;
            changed.notify_all();
        });
}

// Joins before the members the threads use are destroyed. The wait lasts until the work under way
// next asks for progress and gives up, or finishes.
Batch::~Batch() {
    cancel();
    for (auto& t : workers) t.join();
}

// Each index is handed out once, so no two workers get the same input. Inputs start in list order
// but may finish in another, and those not begun when stop is set yield no item.
void Batch::run(std::size_t worker) {
    for (;;) {
        const std::size_t at = nextinput.fetch_add(1);
        if (at >= inputs.size() || stop.load()) return;
        fraction[worker] = 0;
        const auto start = std::chrono::steady_clock::now();
        BatchItem item = work(inputs[at], [this, worker](double done) {
            // The return value is how cancel() reaches work already under way: false asks it to
            // give up.
            fraction[worker] = std::clamp(done, 0.0, 1.0);
            return !stop.load(std::memory_order_relaxed);
        });
        // Set after the work returns, over whatever it put there; the index lets the collector put
        // items back in list order.
        item.index = at;
        item.input = inputs[at];
        item.seconds = elapsedsince(start);
        // Cleared before the input is counted in ended. The other way round, progress() could
        // count the same file twice for a moment.
        fraction[worker] = 0;
        {
            std::lock_guard<std::mutex> hold(lock);
            finished.push_back(std::move(item));
            ++ended;
        }
        changed.notify_all();
    }
}

// Returns at once when something is finished, else waits up to ms. An empty result means either
// that the time ran out or that all workers have ended; over() tells which. Each item is handed
// out once.
std::vector<BatchItem> Batch::collect(int ms) {
    std::unique_lock<std::mutex> hold(lock);
    if (finished.empty())
        changed.wait_for(hold, std::chrono::milliseconds(ms),
                         [this] { return !finished.empty() || alive == 0; });
    std::vector<BatchItem> out;
    out.swap(finished);
    return out;
}

// Both conditions are needed: the last worker may have ended while its item still waits to be
// collected.
bool Batch::over() const {
    std::lock_guard<std::mutex> hold(lock);
    return alive == 0 && finished.empty();
}

// Ended inputs count 1 each and running ones their fraction. With four inputs, one ended and two
// at 0.5 and 0.3, that is 1.8 / 4 = 0.45; after 90 seconds, 90 * 0.55 / 0.45 = 110 are left.
JobProgress Batch::progress() const {
    JobProgress p;
    std::size_t done;
    {
        std::lock_guard<std::mutex> hold(lock);
        done = ended;
    }
    double sum = double(done);
    for (std::size_t i = 0; i < workers.size(); ++i) sum += fraction[i].load();
    p.done = inputs.empty() ? 1.0 : std::min(1.0, sum / double(inputs.size()));
    const double seconds = elapsedsince(began);
    // No estimate from the first second or the first hundredth, where it would swing widely; this
    // also keeps the divisor from being zero.
    if (p.done > 0.01 && seconds > 1) p.secondsleft = seconds * (1 - p.done) / p.done;
    return p;
}

// Does not wait: items may still arrive afterwards, and the destructor does the joining.
void Batch::cancel() { stop = true; }

// The cores this process may run on, not those of the machine: bound to 2 of 16, it gives 2. The
// fallback may itself report 0 when it does not know, hence at least 1.
int usablecores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// One name per line, added to those already in names; "-" reads standard input. Empty lines are
// passed over and a carriage return at the end is dropped, but spaces are kept, as they can belong
// to a name.
bool readlist(const std::string& list, std::vector<std::string>* names, std::string* why) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (list != "-") {
        file.open(list, std::ios::binary);
        if (!file) {
            *why = list + ": " + std::strerror(errno);
            return false;
        }
        in = &file;
    }
    std::string line;
    while (std::getline(*in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) names->push_back(line);
    }
    // Reaching the end also stops getline, but only a real read error sets bad. Names read before
    // the error stay in the list.
    if (in->bad()) {
        *why = list + ": cannot be read";
        return false;
    }
    return true;
}

// The text is compared with the manifest's to decide whether a render can be skipped, so equal
// choices must give equal text: the JSON object sorts its keys, whatever order they were given in.
std::string renderoptions(const RenderAsk& ask) {
    json options = json::object();
    options["render"] = ask.kind;
    // The branches must be chosen at compile time, because a string has no yaw and a number no
    // lufs. What is left for the last branch is a value that can be off, written as null then.
    auto text = [](const auto& v) -> json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>)
            return v;
        else if constexpr (std::is_same_v<T, std::string>)
            return v;
        else if constexpr (std::is_same_v<T, double>)
            return v;
        else if constexpr (std::is_same_v<T, int>)
            return v;
        else if constexpr (std::is_same_v<T, Angles>)
            return json::array({v.yaw, v.pitch, v.roll});
        else
            return v.on ? json(v.lufs) : json();
    };
    // Each choice a render honours and that changes what it writes, when given.
    const auto given = [&](const char* word) {
        return std::find(ask.given.begin(), ask.given.end(), word) != ask.given.end();
    };
// Becomes one test per entry of the choice table, so a choice added there for rendering enters the
// options by itself. The four names left out do not count: runs that differ only in those still
// match each other's manifest lines.
#define KELVATON_CHOICE_OPTION(id, kind, def, key, word, value, problem, help, menu, modes)        \
    if (((modes)&inrender) && *word && given(word) && std::strcmp(#id, "out") != 0 &&              \
        std::strcmp(#id, "outdir") != 0 && std::strcmp(#id, "jobs") != 0 &&                        \
        std::strcmp(#id, "fromlist") != 0)                                                         \
        options[#id] = text(ask.choices.id);
    KELVATON_CHOICES(KELVATON_CHOICE_OPTION)
#undef KELVATON_CHOICE_OPTION
    return dumped(options);
}

// Drops the folder and the last extension alone: "a/take.1.flac" becomes "take.1.wav". Inputs from
// different folders can therefore meet in one name, which the render checks through claimed.
std::string outputname(const std::string& input, bool bw64) {
    return fs::path(input).stem().string() + (bw64 ? ".bw64" : ".wav");
}

namespace {

// The reason alone, without the input's name the plan put before it: the faces say the name.
std::string reasonfor(const std::string& input, std::string why) {
    // Searching back from position 0 tests the beginning alone: for "a.wav", "a.wav: too short"
    // becomes "too short", and a name further inside stays.
    if (why.rfind(input + ": ", 0) == 0) why.erase(0, input.size() + 2);
    return why;
}

// A render's unfinished file: ".kelvaton-PID-N-NAME"; its process's number, else 0.
long partowner(const std::string& name) {
    // For example ".kelvaton-412-b0-take.wav" gives 412. Without a number directly followed by a
    // dash the result is 0, and prepare() leaves the file alone.
    static const std::string prefix = ".kelvaton-";
    if (name.rfind(prefix, 0) != 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    return pid > 0 && end && *end == '-' ? pid : 0;
}

} // namespace

// To be run before any worker calls the object: options, manifest and done are read there without
// a lock.
bool RenderBatchWork::prepare(const RenderAsk& a, std::string* why) {
    ask = a;
    options = renderoptions(ask);
    const std::string& dir = ask.choices.outdir;
    std::error_code ec;
    // Its error is not looked at, since the test for a folder decides.
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) {
        *why = dir + ": not a folder that can be written";
        return false;
    }
    manifest = (fs::path(dir) / "manifest.jsonl").string();
    // What killed renders left behind: their processes are gone, so nothing writes them.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const long pid = partowner(entry.path().filename().string());
        // Signal 0 is not delivered, it only asks whether the process exists. A process of another
        // user fails with EPERM instead of ESRCH, so its file stays. The number must be above 0,
        // as kill takes 0 and negative ones for groups.
        if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) fs::remove(entry.path(), ec);
    }
    // No manifest yet is no error: the loop does not run and nothing counts as done.
    std::ifstream in(manifest, std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) {
        // A line cut short by a kill is not a line.
        const json j = json::parse(line, nullptr, false);
        if (!j.is_object() || !j.contains("input") || !j.contains("status")) continue;
        Done d;
        d.input = dumped(j["input"]);
        // The last line about an input wins, and the earlier one goes before the status is looked
        // at: done followed by failed leaves nothing, so the input is rendered again.
        std::erase_if(done, [&](const Done& o) { return o.input == d.input; });
        if (j["status"] != "done") continue;
        d.options = j.contains("options") ? dumped(j["options"]) : "";
        d.output = j.value("output", "");
        d.xxh128 = j.value("xxh128", "");
        // A missing size or time becomes -1, which a real size does not match, so such a line does
        // not lead to a skip.
        d.size = j.value("size", std::int64_t(-1));
        d.mtimens = j.value("mtime_ns", std::int64_t(-1));
        done.push_back(d);
    }
    return true;
}

bool RenderBatchWork::append(const std::string& line) {
    // One write of a whole line to a file opened for appending: lines of other processes
    // driving the same folder never interleave within one.
    std::lock_guard<std::mutex> hold(writing);
    const int fd = ::open(manifest.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string whole = line + "\n";
    // A write that took only part of the line counts as failed. The close comes first below, so
    // the descriptor is given back in that case too.
    const bool ok = ::write(fd, whole.data(), whole.size()) == ssize_t(whole.size());
    return ::close(fd) == 0 && ok;
}

// Goes through the planning and the chain's setup as a render would, without an output name, and
// drops the results. Failures are silent here: the render of that input meets them again and
// reports them.
void RenderBatchWork::warm(const std::string& input) const {
    Plan plan;
    std::vector<std::string> warnings;
    std::string why;
    if (!commandplan(input, ask.choices, &plan, &warnings, &why)) return;
    field::ChainSetup setup = plan.setup;
    const field::RenderRequest r = renderrequest(input, {}, ask.kind, ask.choices, setup.rate);
    field::Chain chain;
    if (field::renderdelivery(r.kind, &setup, &why)) chain.configure(setup, &why);
}

// Runs on several workers at once. They share ask, options and done, which are only read here, and
// claimed and the manifest, which the writing lock guards.
BatchItem RenderBatchWork::operator()(const std::string& input, const Progress& progress) {
    BatchItem item;
    item.input = input;
    item.output = outputname(input, ask.choices.bw64);
    const fs::path out = fs::path(ask.choices.outdir) / item.output;
    json line = json::object();
    line["input"] = input;
    FileIdentity id;
    const auto start = std::chrono::steady_clock::now();
    // Every outcome but a skip ends here, with one manifest line appended. A failure loses the
    // keys that describe a written file, since they may have been set before it failed.
    auto finish = [&](bool ok, const std::string& why) {
        item.ok = ok;
        item.why = why;
        line["status"] = ok ? "done" : "failed";
        if (!ok) {
            line["reason"] = why;
            for (const char* written : {"output", "frames", "channels", "normalized_db"})
                line.erase(written);
        }
        line["seconds"] = std::round(elapsedsince(start) * 1000) / 1000;
        // A render that cannot be recorded counts as failed, and so does not get its final name. A
        // failed one keeps its own reason.
        if (!append(dumped(line)) && ok) {
            item.ok = false;
            item.why = "the manifest " + manifest + " cannot be written";
        }
        return item;
    };
    std::string why;
    const bool known = identify(input, &id, &why);
    if (known) {
        line["size"] = id.size;
        line["mtime_ns"] = id.mtimens;
        line["xxh128"] = id.xxh128;
    }
    // Put in as an object, not as a string; prepare() dumps it again to the same text for
    // comparing.
    line["options"] = json::parse(options);
    line["output"] = item.output;
    if (!known) return finish(false, why);
    // The same form prepare() gives the names it reads, so a name that is not UTF-8 can still be
    // found.
    const std::string key = dumped(json(input));
    for (const Done& d : done) {
        std::error_code ec;
        // The output must also still be there: deleted by hand, it is rendered again. A skip adds
        // no line, since the old one still holds.
        if (d.input == key && d.options == options && d.xxh128 == id.xxh128 && d.size == id.size &&
            d.mtimens == id.mtimens && d.output == item.output && fs::is_regular_file(out, ec)) {
            item.ok = item.skipped = true;
            return item;
        }
    }
    // Two inputs of one name would write one output: the later one is not rendered. (Asked
    // under the lock, said after it: the manifest's line is written under the same lock.)
    bool taken = false;
    {
        std::lock_guard<std::mutex> hold(writing);
        taken = std::find(claimed.begin(), claimed.end(), item.output) != claimed.end();
        // Stays claimed even if this render fails later on.
        if (!taken) claimed.push_back(item.output);
    }
    if (taken) return finish(false, "another input of this run is written as " + item.output);
    Plan plan;
    std::vector<std::string> warnings;
    if (!commandplan(input, ask.choices, &plan, &warnings, &why))
        return finish(false, reasonfor(input, why));
    std::error_code ec;
    // Compares the files themselves, so links and other spellings of a path are caught. An output
    // that does not exist yet gives an error and false, and the render goes on.
    if (fs::equivalent(input, out, ec))
        return finish(false, "the output would overwrite the file being rendered");
    // Rendered and measured under a hidden name, said done in the manifest, and only then given
    // its own name: a kill at any moment leaves either no output or one the manifest shows done
    // (but for the instant between those two steps).
    static std::atomic<unsigned> made{0};
    // In the same folder as the output, so the rename stays within one filesystem and replaces an
    // older output in one step. The process number is what prepare() looks for; the counter keeps
    // this process's workers apart.
    const fs::path hidden =
        fs::path(ask.choices.outdir) / (".kelvaton-" + std::to_string(::getpid()) + "-b" +
                                        std::to_string(made.fetch_add(1)) + "-" + item.output);
    // Removes the hidden file on every way out, failures and cancelling included. After the rename
    // nothing has that name any more, and the error is ignored.
    struct Unfinished {
        const fs::path& p;
        ~Unfinished() {
            std::error_code gone;
            fs::remove(p, gone);
        }
    } unfinished{hidden};
    const field::RenderRequest r =
        renderrequest(input, hidden.string(), ask.kind, ask.choices, plan.setup.rate);
    field::RenderResult result;
    Normalization n;
    // Fits a step's own 0 to 1 into its part of the whole: share(0.9, 0.1) turns 0.5 into 0.95.
    // The answer is passed back, so cancelling reaches both steps.
    auto share = [&progress](double from, double size) {
        return [&progress, from, size](double done) { return progress(from + size * done); };
    };
    if (!renderplanned(r, plan, nullptr, &result, &n, &why, share(0, 0.9)))
        return finish(false, why);
    item.frames = result.frames;
    item.channels = result.channels;
    line["frames"] = result.frames;
    line["channels"] = result.channels;
    if (n.on) line["normalized_db"] = std::round(n.gain * 100) / 100;
    // What was written, measured: the channels as they are, or W alone for ambiX.
    Choices plain;
    // Fresh choices rather than the render's, which are already in the written file and would be
    // applied a second time.
    plain.ambix = r.kind == field::RenderKind::ambix;
    Plan measured;
    field::LoudnessFigures f;
    // A measurement that fails does not fail the render: the line is written as done without the
    // figures. Only cancelling ends it here.
    if (commandplan(r.out, plain, &measured, &warnings, &why) &&
        field::measurefile(r.out, measured.setup, &f, &why, share(0.9, 0.1))) {
        item.integrated = f.hasw && plain.ambix ? f.w : f.integrated;
        item.truepeak = f.truepeak;
        auto figure = [](double v) {
            // JSON has no infinity and no NaN, so those become null; -23.456 becomes -23.46.
            return std::isfinite(v) ? json(std::round(v * 100) / 100) : json();
        };
        line["integrated_lufs"] = figure(item.integrated);
        line["true_peak_dbtp"] = figure(item.truepeak);
        if (plain.ambix) line["loudness_of"] = "W";
    } else if (why == "cancelled") {
        return finish(false, why);
    }
    finish(true, "");
    // Not tried when the manifest could not be written. A kill just before it leaves a done line
    // without an output, which the next run notices by the missing file and renders again.
    if (item.ok && ::rename(hidden.c_str(), out.c_str()) != 0) {
        // The text is made before finish() runs, whose own calls could change errno. The failed
        // line then follows the done line and overrides it for the next run.
        const std::string failed = "cannot be named " + out.string() + ": " + std::strerror(errno);
        return finish(false, failed);
    }
    return item;
}

// The same for measuring, with the delivery left as the plan chose it.
void warmmeasure(const std::string& input, const Choices& choices) {
    Plan plan;
    std::vector<std::string> warnings;
    std::string why;
    field::Chain chain;
    if (commandplan(input, choices, &plan, &warnings, &why)) chain.configure(plan.setup, &why);
}

// Writes no file. The index and the seconds are not set here: Batch::run fills them in.
BatchItem measureone(const std::string& input, const Choices& choices, const Progress& progress) {
    BatchItem item;
    item.input = input;
    Plan plan;
    std::vector<std::string> warnings;
    if (!commandplan(input, choices, &plan, &warnings, &item.why)) {
        item.why = reasonfor(input, item.why);
        return item;
    }
    // Indexed by the delivery's number, so the texts must keep the order of that enumeration, and
    // a new delivery needs its text here.
    static const char* const delivered[] = {"the channels as they are", "the square",
                                            "the preset's speakers", "headphones"};
    item.delivery = delivered[int(plan.setup.delivery)];
    field::LoudnessFigures f;
    if (!field::measurefile(input, plan.setup, &f, &item.why, progress)) return item;
    item.ok = true;
    item.integrated = f.integrated;
    item.range = f.range;
    item.truepeak = f.truepeak;
    if (f.hasw) item.w = f.w;
    return item;
}

// A failed item gives its input, status and reason alone, with no figures.
std::string loudnessjson(const BatchItem& item) {
    json line = json::object();
    line["input"] = item.input;
    line["status"] = item.ok ? "done" : "failed";
    if (!item.ok) {
        line["reason"] = item.why;
        return dumped(line);
    }
    auto figure = [](double v) {
        return std::isfinite(v) ? json(std::round(v * 100) / 100) : json();
    };
    line["as_heard"] = item.delivery;
    line["integrated_lufs"] = figure(item.integrated);
    line["range_lu"] = figure(item.range);
    line["true_peak_dbtp"] = figure(item.truepeak);
    // NaN stands for no W measured and leaves the key out, while an infinite W is written as null.
    if (!std::isnan(item.w)) line["w_lufs"] = figure(item.w);
    line["seconds"] = std::round(item.seconds * 1000) / 1000;
    return dumped(line);
}

} // namespace session
