#include "field/render.h"

#include "sfsys/sfsys.h"
#include "snd/snd.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace field {

bool renderdelivery(RenderKind kind, ChainSetup* setup, std::string* why) {
    // A channel file goes to the speakers of a preset with subwoofers and their crossover.
    if (layoutorder(setup->layout, setup->channels) == 0 && kind == RenderKind::speakers &&
        routeschannels(setup->preset)) {
        setup->delivery = Delivery::preset;
        return true;
    }
    if (layoutorder(setup->layout, setup->channels) == 0) {
        *why = "not B-format: only B-format files are rendered";
        return false;
    }
    switch (kind) {
    case RenderKind::binaural: setup->delivery = Delivery::headphones; break;
    case RenderKind::speakers:
        if (!setup->preset.speakers.empty()) {
            setup->delivery = Delivery::preset;
        } else if (setup->channels == 4) {
            setup->delivery = Delivery::square;
        } else {
            *why = "speaker feeds of this file need a preset (--ambdec)";
            return false;
        }
        break;
    case RenderKind::ambix: setup->delivery = Delivery::plain; break;
    }
    return true;
}

namespace {

// The output's description for the chain's outputs: both ears, the square's four speakers, a
// preset's feeds with no mask (their directions are the preset's), or ambiX of the file's order.
SfNewFile outputof(RenderKind kind, const ChainSetup& setup, int outputs, int acns, bool bw64) {
    // Starts as a float file with the chain's own output count; the cases below change only what
    // differs.
    SfNewFile w{sfnewwavex, outputs, setup.rate, sftypefloat, 0, bw64 ? 1 : 0};
    switch (kind) {
    case RenderKind::binaural: w.chanmask = 0x3; break;
    // 0x33 sets four bits, front left and right and back left and right in the WAVE channel mask,
    // one for each output of the square.
    case RenderKind::speakers: w.chanmask = setup.delivery == Delivery::square ? 0x33 : 0; break;
    case RenderKind::ambix:
        w.kind = sfnewambix;
        // The writer gets the gathered harmonics here, so their count replaces the chain's.
        w.channels = acns;
        break;
    }
    return w;
}

bool samefile(const std::string& a, const std::string& b) {
    // With an error_code the call reports a missing file instead of throwing, so an output that
    // does not exist yet simply counts as a different file.
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

// A name beside out, hidden, with out's extension (the soundfile library checks it) and unique
// to this process and call.
std::string partname(const std::string& out) {
    static std::atomic<unsigned> made{0};
    const std::filesystem::path p(out);
    const std::string part = ".kelvaton-" + std::to_string(::getpid()) + "-" +
                             std::to_string(made.fetch_add(1)) + "-" + p.filename().string();
    // In the same folder as out, so that the final rename stays within one filesystem and can
    // replace out in one step.
    return (p.parent_path() / part).string();
}

} // namespace

bool renderfile(const RenderRequest& r, RenderResult* result, std::string* why,
                const std::function<bool(double)>& progress) {
    ChainSetup setup = r.setup;
    if (!renderdelivery(r.kind, &setup, why)) return false;
    if (samefile(r.in, r.out)) {
        *why = "the output would overwrite the file being rendered";
        return false;
    }
    Chain chain;
    if (!chain.configure(setup, why, [&] { return !progress || progress(0.0); })) return false;
    Sn3dChannels sn3d;
    sn3d.configure(setup.channels, setup.layout);
    const int in = sndopenfile(r.in.c_str(), 1, 0);
    if (in < 0) {
        *why = sferrstr();
        return false;
    }
    // The input as it was opened (through a shortcut, or a name such as /proc/self/fd/N that
    // means it only now), compared with out before anything is written.
    if (sndsamefile(in, r.out.c_str()) == 1) {
        *why = "the output would overwrite the file being rendered";
        sndclosefile(in);
        return false;
    }
    const auto channels = std::size_t(setup.channels);
    const std::int64_t total = sndgetsize64(in) / setup.channels;
    SndContainer container;
    const bool headlocked = sndreadcontainer(in, &container) == 1 && container.nondiegetic == 2;
    std::vector<float> pair(2 * std::size_t(Chain::block), 0.0f);
    const std::int64_t start = std::clamp<std::int64_t>(r.start, 0, total);
    const std::int64_t end =
        r.length < 0 ? total : std::min(total, start + std::max<std::int64_t>(r.length, 0));
    if (sndsetpos64(in, start * setup.channels, SEEK_SET) < 0) {
        *why = sferrstr();
        sndclosefile(in);
        return false;
    }
    if (start > 0 && start >= total) {
        char length[64];
        std::snprintf(length, sizeof length, "%lld frames, %.3f s", static_cast<long long>(total),
                      double(total) / setup.rate);
        *why = std::string("the start is past the end of the file (") + length + ")";
        sndclosefile(in);
        return false;
    }
    const SfNewFile what = outputof(r.kind, setup, chain.outputs(), sn3d.acns, r.bw64);
    // A folder, pipe or device of that name is not replaced.
    std::error_code ec;
    if (std::filesystem::exists(r.out, ec) && !std::filesystem::is_regular_file(r.out, ec)) {
        *why = std::string("cannot write ") + r.out + ": not a file";
        sndclosefile(in);
        return false;
    }
    const std::string part = partname(r.out);
    const int out = sndcreatefile(part.c_str(), &what);
    if (out < 0) {
        *why = std::string("cannot write ") + r.out + ": " + sferrstr();
        sndclosefile(in);
        return false;
    }
    // BW64 ambiX says what it is, as ADM of its HOA pack.
    if (r.kind == RenderKind::ambix && r.bw64) {
        const int order = orderofacn(sn3d.acns - 1);
        const std::string chna = admchnaof(order), axml = admaxmlof(order);
        if (sndaddchunk(out, "chna", chna.data(), int(chna.size())) != 0 ||
            sndaddchunk(out, "axml", axml.data(), int(axml.size())) != 0) {
            *why = std::string("cannot write ") + r.out + ": " + sferrstr();
            sndclosefile(in);
            sndclosefile(out);
            std::remove(part.c_str());
            return false;
        }
    }
    std::vector<float> block(std::size_t(Chain::block) * channels),
        delivered(std::size_t(Chain::block) * std::size_t(chain.outputs())),
        acn(std::size_t(Chain::block) * std::size_t(what.channels));
    bool ok = true;
    std::int64_t done = 0, fed = 0; // frames written, frames given to the chain
    // An A-format file's field comes its correction's delay after the capsules: as much more is
    // read (silence past the file's end, in whole blocks, as the converter takes them) and as
    // much dropped from the start, so that the render lines up with the file frame for frame and
    // keeps the filter's tail.
    const int latency = setup.aformat.empty() ? 0 : setup.aformat.latency;
    int skip = latency;
    const std::int64_t readend = std::min(total, end + latency);
    while (start + done < end) {
        const auto want =
            int(std::clamp<std::int64_t>(readend - start - fed, 0, std::int64_t(Chain::block)));
        const int got = want > 0 ? sndreadfloats(block.data(), want * setup.channels, in, 0) : 0;
        if (got < 0 || (got < want * setup.channels && sndreadfailed(in) == 1)) {
            *why = sferrstr();
            ok = false;
            break;
        }
        int frames = got / setup.channels;
        if (latency > 0 && frames < Chain::block) {
            std::fill(block.begin() + std::ptrdiff_t(frames) * std::ptrdiff_t(channels),
                      block.end(), 0.0f);
            frames = Chain::block;
        }
        if (frames == 0) break;
        fed += frames;
        // A field's head-locked pair is heard beside it (an ambiX render, the field alone, has
        // no place for it).
        const bool paired =
            headlocked &&
            sndreadheadlocked(in, pair.data(), got / setup.channels) == got / setup.channels;
        if (paired) std::fill(pair.begin() + 2 * (got / setup.channels), pair.end(), 0.0f);
        chain.process(block.data(), frames, delivered.data(), paired ? pair.data() : nullptr);
        const int from = std::min(skip, frames);
        skip -= from;
        const auto count = int(std::min<std::int64_t>(frames - from, end - start - done));
        const auto outs = std::size_t(chain.outputs());
        const float* written = delivered.data() + std::size_t(from) * outs;
        if (r.kind == RenderKind::ambix) {
            for (int i = 0; i < count; ++i)
                sn3d.gather(delivered.data() + std::size_t(from + i) * channels,
                            acn.data() + std::size_t(i) * std::size_t(what.channels));
            written = acn.data();
        }
        if (count > 0 && sndwritefloats(written, count * what.channels, out) < 0) {
            *why = std::string("cannot write ") + r.out + ": " + sferrstr();
            ok = false;
            break;
        }
        done += count;
        if (progress && !progress(end > start ? double(done) / double(end - start) : 1.0)) {
            *why = "cancelled";
            ok = false;
            break;
        }
    }
    sndclosefile(in);
    if (sndclosefile(out) != 0 && ok) {
        *why = std::string("cannot write ") + r.out + ": " + sferrstr();
        ok = false;
    }
    if (ok && std::rename(part.c_str(), r.out.c_str()) != 0) {
        *why = std::string("cannot write ") + r.out + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        std::remove(part.c_str());
        return false;
    }
    result->frames = done;
    result->channels = what.channels;
    result->headlockedleftout = headlocked && r.kind == RenderKind::ambix;
    return true;
}

} // namespace field
