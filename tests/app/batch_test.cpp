// kelvaton --render --out-dir and --loudness of many files, from the command line as a user types
// it: each output what a single --render of its file writes, a broken file named and the rest
// rendered, a run killed with SIGKILL and run again finishing the rest and nothing twice, GNU
// parallel driving one file per invocation to the same outputs.
#include "command.h"
#include "fixtures.h"
#include "readback.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace fx;
namespace fs = std::filesystem;

namespace {

Outcome run(const std::string& arguments) {
    return runcommand(std::string("'") + KELVATON_BINARY + "' " + arguments, true);
}

// First-order FuMa noise, its source at an azimuth of its own: a file of seconds.
Bytes bformat(double seconds, double azimuth, std::uint32_t seed) {
    Bytes data;
    std::uint32_t x = seed;
    const double a = azimuth * M_PI / 180;
    for (int i = 0; i < int(seconds * 48000); ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        const double s = double(std::int32_t(x)) / 2147483648.0 * 0.3;
        for (double c : {s / std::sqrt(2.0), s * std::cos(a), s * std::sin(a), 0.0})
            data.f32le(float(c));
    }
    return riff({chunk("fmt ", fmtextbody(4, 48000, 32, 32, 0, guid_bfloat)), chunk("data", data)});
}

std::vector<float> samples(const std::string& path) { return readback(path); }

std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The manifest's lines for an input, and how many of them say it was done.
int donelines(const std::vector<std::string>& manifest, const std::string& input) {
    int n = 0;
    for (const std::string& l : manifest)
        n += has(l, "\"input\":\"" + input + "\"") && has(l, "\"status\":\"done\"");
    return n;
}

// Unfinished renders' files left in a folder.
int parts(const std::string& dir) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        n += e.path().filename().string().rfind(".kelvaton-", 0) == 0;
    return n;
}

std::string quoted(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += " '" + n + "'";
    return s;
}

} // namespace

// Three good files and a broken one, two at a time: the good ones rendered exactly as a single
// --render of each writes them, the broken one named on the terminal and in the manifest, exit 1;
// run again, the good ones are already done and untouched.
TEST(BatchRender, RendersEveryGoodFileAndNamesTheBrokenOne) {
    TempDir dir;
    std::vector<std::string> inputs;
    for (int i = 0; i < 3; ++i)
        inputs.push_back(dir.write("take" + std::to_string(i) + ".amb",
                                   bformat(1.5 + i * 0.25, 40.0 * i, 7 + i)));
    inputs.insert(inputs.begin() + 1, dir.write("broken.wav", Bytes{}.text("RIFF nonsense")));
    const std::string out = dir.file("out");
    const std::string words = "--render binaural --rotate 30 --normalize -20 ";
    Outcome r = run(words + "--jobs 2 --out-dir '" + out + "'" + quoted(inputs));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "kelvaton: " + inputs[1] + ": ")) << r.out;
    EXPECT_TRUE(has(r.out, "3 rendered, 0 already done, 1 failed (2 jobs)")) << r.out;
    const std::vector<std::string> manifest = lines(out + "/manifest.jsonl");
    ASSERT_EQ(manifest.size(), 4u);
    std::map<std::string, fs::file_time_type> written;
    for (const std::string& in : inputs) {
        SCOPED_TRACE(in);
        const std::string name = fs::path(in).stem().string() + ".wav";
        if (in == inputs[1]) {
            EXPECT_FALSE(fs::exists(out + "/" + name));
            bool failed = false;
            for (const std::string& l : manifest)
                failed = failed || (has(l, in) && has(l, "\"status\":\"failed\"") &&
                                    has(l, "\"reason\":\"Internal error"));
            EXPECT_TRUE(failed) << manifest[1];
            continue;
        }
        EXPECT_EQ(donelines(manifest, in), 1);
        const std::string single = dir.file("single-" + name);
        ASSERT_EQ(run(words + "--out '" + single + "' '" + in + "'").status, 0);
        const std::vector<float> batch = samples(out + "/" + name);
        EXPECT_FALSE(batch.empty());
        EXPECT_TRUE(batch == samples(single));
        written[name] = fs::last_write_time(out + "/" + name);
    }
    for (const std::string& l : manifest) {
        if (has(l, "\"done\"")) {
            for (const char* field :
                 {"\"size\":", "\"mtime_ns\":", "\"xxh128\":\"", "\"options\":{",
                  "\"rotate\":[30.0,0.0,0.0]", "\"normalize\":-20.0",
                  "\"frames\":", "\"integrated_lufs\":", "\"true_peak_dbtp\":", "\"seconds\":"})
                EXPECT_TRUE(has(l, field)) << field << " in " << l;
        }
    }

    // The content's hash is xxhsum's (-H2: XXH128).
    const Outcome sum = runcommand("xxhsum -H2 '" + inputs[0] + "'", false);
    ASSERT_EQ(sum.status, 0);
    EXPECT_TRUE(has(manifest[0] + manifest[1] + manifest[2] + manifest[3],
                    "\"xxh128\":\"" + sum.out.substr(0, 32) + "\""))
        << sum.out;

    r = run(words + "--out-dir '" + out + "'" + quoted(inputs));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "0 rendered, 3 already done, 1 failed")) << r.out;
    for (const auto& [name, when] : written) EXPECT_EQ(fs::last_write_time(out + "/" + name), when);
    // Other options are another render: done again.
    r = run("--render binaural --out-dir '" + out + "'" + quoted({inputs[0]}));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "1 rendered, 0 already done, 0 failed")) << r.out;
}

// Killed with SIGKILL once a file is done and others are under way, then run again: every output
// complete and equal to what a run never killed writes, those done before the kill not rendered
// again, and no unfinished file left.
TEST(BatchRender, AKilledRunFinishesTheRestWhenRunAgain) {
    TempDir dir;
    std::vector<std::string> inputs;
    for (int i = 0; i < 10; ++i)
        inputs.push_back(dir.write("t" + std::to_string(i) + ".amb", bformat(8, 20.0 * i, 11 + i)));
    const std::string out = dir.file("out");
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(pipefd[1], STDOUT_FILENO);
        ::close(pipefd[0]);
        // One job at the lowest priority: a file renders in some milliseconds, and on a busy
        // machine the test must see the first one done and kill the run before the rest are.
        ::setpriority(PRIO_PROCESS, 0, 19);
        std::vector<std::string> words = {"kelvaton", "--render",  "binaural", "--jobs",
                                          "1",        "--out-dir", out};
        words.insert(words.end(), inputs.begin(), inputs.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        ::execv(KELVATON_BINARY, argv.data());
        ::_exit(127);
    }
    ::close(pipefd[1]);
    std::string said;
    char c;
    while (!has(said, "done: ") || said.back() != '\n') {
        if (::read(pipefd[0], &c, 1) != 1) break;
        said += c;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipefd[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << said;
    std::map<std::string, fs::file_time_type> before;
    for (const auto& e : fs::directory_iterator(out))
        if (e.path().extension() == ".wav") before[e.path().string()] = fs::last_write_time(e);
    ASSERT_GE(before.size(), 1u);
    ASSERT_LT(before.size(), inputs.size()) << "the run was not killed part way";

    const Outcome r = run("--render binaural --jobs 2 --out-dir '" + out + "'" + quoted(inputs));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(parts(out), 0);
    const std::vector<std::string> manifest = lines(out + "/manifest.jsonl");
    const std::string whole = dir.file("whole");
    ASSERT_EQ(run("--render binaural --out-dir '" + whole + "'" + quoted(inputs)).status, 0);
    for (const std::string& in : inputs) {
        SCOPED_TRACE(in);
        const std::string name = fs::path(in).stem().string() + ".wav";
        EXPECT_EQ(donelines(manifest, in), 1);
        EXPECT_TRUE(samples(out + "/" + name) == samples(whole + "/" + name));
        const auto was = before.find(out + "/" + name);
        if (was != before.end()) {
            EXPECT_EQ(fs::last_write_time(out + "/" + name), was->second);
            EXPECT_TRUE(has(r.out, "already done: " + in)) << r.out;
        }
    }
}

// One file per invocation under GNU parallel writes what --jobs writes.
TEST(BatchRender, GnuParallelGivesTheSameOutputs) {
    if (::system("parallel --will-cite --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU parallel is not installed";
    TempDir dir;
    std::vector<std::string> inputs;
    for (int i = 0; i < 4; ++i)
        inputs.push_back(dir.write("p" + std::to_string(i) + ".amb", bformat(1, 90.0 * i, 3 + i)));
    const std::string a = dir.file("jobs"), b = dir.file("parallel");
    ASSERT_EQ(run("--render speakers --jobs 4 --out-dir '" + a + "'" + quoted(inputs)).status, 0);
    const Outcome r =
        runcommand(std::string("parallel --will-cite -j 4 '") + KELVATON_BINARY +
                       "' --render speakers --out-dir '" + b + "' {} :::" + quoted(inputs),
                   true);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> manifest = lines(b + "/manifest.jsonl");
    EXPECT_EQ(manifest.size(), 4u);
    for (const std::string& in : inputs) {
        const std::string name = fs::path(in).stem().string() + ".wav";
        EXPECT_EQ(donelines(manifest, in), 1) << in;
        const std::vector<float> x = samples(a + "/" + name);
        EXPECT_FALSE(x.empty());
        EXPECT_TRUE(x == samples(b + "/" + name)) << in;
    }
}

// Two inputs of one name (in two folders): the first is rendered, the second said and not, and the
// run ends (exit 1) rather than writing one output twice.
TEST(BatchRender, TwoInputsOfOneNameWriteOneOutput) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("a"));
    std::filesystem::create_directories(dir.file("b"));
    const std::string first = dir.write("a/take.amb", bformat(0.5, 0, 1));
    const std::string second = dir.write("b/take.amb", bformat(0.5, 90, 2));
    const std::string out = dir.file("out");
    const Outcome r =
        run("--render binaural --jobs 2 --out-dir '" + out + "'" + quoted({first, second, first}));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "1 rendered, 0 already done, 2 failed")) << r.out;
    EXPECT_TRUE(has(r.out, "another input of this run is written as take.wav")) << r.out;
    EXPECT_FALSE(readback(out + "/take.wav").empty());
}

// What is not a batch is refused with status 2 before anything is written.
TEST(BatchRender, UsageErrors) {
    TempDir dir;
    const std::string in = dir.write("x.amb", bformat(0.2, 0, 1));
    const std::string out = dir.file("out");
    struct Case {
        std::string words, said;
    } cases[] = {
        {"--render binaural --out-dir '" + out + "' --out '" + dir.file("o.wav") + "' '" + in + "'",
         "--out and --out-dir cannot be used together"},
        {"--render binaural --out-dir '" + out + "'", "--render needs a file"},
        {"--render binaural --from-list '" + in + "'", "--from-list needs --out-dir DIR"},
        {"--render binaural --jobs 0 --out-dir '" + out + "' '" + in + "'",
         "--jobs needs a number of jobs, 1 to 1024"},
        {"--loudness --out-dir '" + out + "' '" + in + "'", "--loudness cannot use --out-dir"},
        {"--render binaural --jobs 2 --out '" + dir.file("o.wav") + "' '" + in + "'",
         "--jobs needs --out-dir DIR"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.words);
        EXPECT_EQ(r.status, 2) << c.words;
        EXPECT_TRUE(has(r.out, c.said)) << r.out;
    }
    EXPECT_FALSE(fs::exists(out));
}

// Many files measured: a row each with the figures a single --loudness gives, or a JSON line each;
// a list from standard input; a broken file said, exit 1.
TEST(BatchLoudness, ATableOrJsonLinesOfManyFiles) {
    TempDir dir;
    const std::string a = dir.write("a.amb", bformat(2, 0, 5));
    const std::string b = dir.write("b.amb", bformat(2, 60, 6));
    const std::string broken = dir.write("broken.wav", Bytes{}.text("nonsense"));
    const Outcome one = run("--loudness --headphones '" + a + "'");
    ASSERT_EQ(one.status, 0) << one.out;
    const std::size_t at = one.out.find("integrated: ");
    ASSERT_NE(at, std::string::npos);
    const std::string integrated = one.out.substr(at + 12, one.out.find('\n', at) - at - 12);

    Outcome r = run("--loudness --headphones '" + a + "' '" + b + "' '" + broken + "'");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "integrated")) << r.out;
    EXPECT_TRUE(has(r.out, "kelvaton: " + broken + ": ")) << r.out;
    bool row = false;
    for (std::size_t from = 0, nl; (nl = r.out.find('\n', from)) != std::string::npos;
         from = nl + 1) {
        const std::string l = r.out.substr(from, nl - from);
        row = row || (l.rfind(a, 0) == 0 && has(l, integrated));
    }
    EXPECT_TRUE(row) << integrated << " in\n" << r.out;

    r = runcommand("printf '%s\\n%s\\n' '" + a + "' '" + b + "' | '" + KELVATON_BINARY +
                       "' --loudness --headphones --json --from-list -",
                   false);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string number = integrated.substr(0, integrated.find(' '));
    EXPECT_TRUE(has(r.out, "{\"as_heard\":\"headphones\",\"input\":\"" + a + "\"")) << r.out;
    EXPECT_TRUE(has(r.out, "\"integrated_lufs\":" + number)) << number << " in " << r.out;
    EXPECT_TRUE(has(r.out, "\"input\":\"" + b + "\"")) << r.out;
}
