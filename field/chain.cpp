/*
 * Takes blocks of a file's frames to the output feeds of one delivery, and measures a whole file's
 * loudness through the same path. A Chain must be configured successfully before process runs,
 * since configure builds the renderer or decoder and sizes the work buffers. Each block then goes
 * through capsule conversion, ADM conversion and rotation as far as the setup asks for them, is
 * delivered, gets the head-locked pair and is scaled. turnblock and deliverturned hold no state of
 * their own and work on what the caller hands them. measurefile drives its own Chain from a file
 * scan.
 */
#include "field/chain.h"

#include "field/decoder.h"
#include "field/finite.h"
#include "field/scan.h"
#include "sfsys/sfsys.h"
#include "snd/snd.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace field {

// Gives one weight per output, in output order, so that the meter can pair them by index. A preset
// delivery with a null preset gives an empty list.
std::vector<LoudnessWeight> deliveryweights(Delivery delivery, int channels, std::uint32_t chanmask,
                                            const AmbdecPreset* preset) {
    std::vector<LoudnessWeight> w;
    switch (delivery) {
    case Delivery::headphones: w.assign(2, LoudnessWeight::normal); break;
    case Delivery::square: w.assign(4, LoudnessWeight::normal); break; // at +-45 and +-135
    case Delivery::preset:
        if (preset)
            for (const AmbdecSpeaker& sp : preset->speakers)
                w.push_back(weightat(sp.azimuth, sp.elevation));
        break;
    case Delivery::plain: {
        // The common 5.1 mask's back pair are its surrounds, as other meters take them; other
        // masks go by their speakers' directions. The LFE (bit 3) is not counted at all.
        const bool fivepointone = channels == 6 && chanmask == 0x3F;
        // The c-th set bit of the mask, counted from the lowest, belongs to channel c. With 0x3F
        // and six channels, channel 3 is unused and channels 4 and 5 are surrounds; with 0x33 and
        // four channels, bits 4 and 5 fall to channels 2 and 3 and are weighted by direction. Set
        // bits beyond the channel count are ignored.
        for (int bit = 0, c = 0; bit < 18 && c < channels; ++bit)
            if (chanmask & (1u << bit)) {
                w.push_back(bit == 3 ? LoudnessWeight::unused
                            : fivepointone && (bit == 4 || bit == 5)
                                ? LoudnessWeight::surround
                                : weightat(maskazimuth(bit), maskelevation(bit)));
                ++c;
            }
        // Channels the mask does not reach count as normal: mask 0x3 with four channels gives two
        // weights by direction and two normal ones, and a zero mask makes all normal.
        w.resize(std::size_t(channels), LoudnessWeight::normal);
        break;
    }
    }
    return w;
}

// On failure the output count stays 0 and the weights stay empty, because both are filled in only
// once the delivery's own setup has succeeded.
bool Chain::configure(const ChainSetup& setup, std::string* why,
                      const std::function<bool()>& keepgoing) {
    s = setup;
    outs = 0;
    weighting.clear();
    renderer.reset();
    rotator = Rotator{};
    if (s.channels <= 0 || s.rate <= 0) {
        *why = "no channels or no rate";
        return false;
    }
    if (!s.aformat.empty()) {
        if (s.aformat.capsules != s.channels || s.aformat.outputs != 4 ||
            s.aformat.rate != s.rate) {
            *why = "A-format takes four capsules at the file's rate";
            return false;
        }
        // The layout has to change before bformat is derived from it below: from here on the
        // rotator, renderer and decoder see the converted field, not the capsules.
        s.layout = Layout::ambix;
        capsules.configure(s.aformat);
        heard.assign(std::size_t(block) * std::size_t(s.channels), 0.0f);
    }
    const bool bformat = layoutorder(s.layout, s.channels) > 0;
    if (s.turn && bformat) rotator.configure(s.channels, s.layout);
    turned.assign(std::size_t(block) * std::size_t(s.channels), 0.0f);
    pair.assign(2 * std::size_t(block), 0.0f);
    switch (s.delivery) {
    case Delivery::headphones:
        renderer = std::make_unique<BinauralRenderer>();
        if (!bformat ||
            !renderer->configure(s.channels, s.layout == Layout::ambix, s.rate, s.sofa, block, why,
                                 BinauralMethod::magls, s.headphoneeq, keepgoing)) {
            if (!bformat) *why = "not B-format";
            return false;
        }
        outs = 2;
        ears.assign(2 * std::size_t(block), 0.0f);
        break;
    case Delivery::preset:
        // A B-format file is decoded as a field; other files are matched to the preset's speakers
        // through their channel mask.
        if (bformat
                ? !decoder.configure(s.preset, s.channels, s.layout, s.rate, why, s.adm.nfcrefdist)
                : !decoder.configurechannels(s.preset, s.channels, s.chanmask, s.rate, why))
            return false;
        outs = decoder.feeds();
        break;
    case Delivery::square:
        if (s.channels != 4 || !bformat) {
            *why = "the square takes four-channel B-format";
            return false;
        }
        outs = 4;
        break;
    case Delivery::plain: outs = s.channels; break;
    }
    weighting = deliveryweights(s.delivery, s.channels, s.chanmask, &s.preset);
    return true;
}

// Clears after rotating as well as before, since the matrix products can themselves overflow or
// carry a bad matrix entry into the samples.
void turnblock(Rotator& rotator, float* frames, int count, int channels, const Matrix3& r) {
    rotator.process(frames, count, r);
    zerononfinite(frames, std::size_t(count) * std::size_t(channels));
}

// Delivers count frames of a period. Headphones and presets fill the whole period; the square and
// plain deliveries write count frames only and leave the rest of out as it was. For headphones,
// stage.ears must hold a full renderer block, and period may not exceed it.
void deliverturned(const Stage& stage, const float* in, int count, int period, float* out) {
    const std::size_t n = std::size_t(count) * std::size_t(stage.channels);
    switch (stage.delivery) {
    case Delivery::headphones:
        stage.renderer->render(in, count, stage.ears);
        std::copy(stage.ears, stage.ears + 2 * std::size_t(period), out);
        break;
    case Delivery::preset: {
        stage.decoder->process(in, count, out);
        // Decodes silence frame by frame for the rest of the period: with count 3 and period 5,
        // frames 3 and 4 are written. The zero frame holds maxacns samples, hence the check on the
        // channel count.
        static const float none[maxacns] = {};
        const auto feeds = std::size_t(stage.decoder->feeds());
        if (stage.channels <= maxacns)
            for (int k = count; k < period; ++k)
                stage.decoder->process(none, 1, out + std::size_t(k) * feeds);
        break;
    }
    case Delivery::square:
        std::copy(in, in + n, out);
        if (stage.ambix) firstorderambixtofuma(out, count);
        squaredecode(out, count);
        break;
    case Delivery::plain: std::copy(in, in + n, out); break;
    }
    // Added after the delivery, so the pair is neither rotated nor decoded. With four outputs and
    // right at 1, frame 2 adds headlocked[5] to out[9]. A negative index means the delivery has no
    // place for it.
    if (stage.headlocked && stage.left >= 0 && stage.right >= 0) {
        const auto outs = std::size_t(stage.outputs);
        for (int k = 0; k < count; ++k) {
            out[std::size_t(k) * outs + std::size_t(stage.left)] += stage.headlocked[2 * k];
            out[std::size_t(k) * outs + std::size_t(stage.right)] += stage.headlocked[2 * k + 1];
        }
    }
}

// Finds the outputs that carry the head-locked left and right, or -1 for both when there are none,
// as with a plain delivery or a preset without speakers other than subwoofers.
std::array<int, 2> headlockedoutputs(Delivery delivery, const AmbdecPreset* preset) {
    switch (delivery) {
    case Delivery::headphones:
    case Delivery::square: return {0, 1}; // the square's front left and right
    case Delivery::preset: {
        std::array<int, 2> best = {-1, -1};
        // Larger than any angle in radians, so the first full-range speaker is taken at once. Each
        // side searches on its own: a preset with a single such speaker gets both sides on it.
        std::array<double, 2> nearest = {1e9, 1e9};
        for (std::size_t i = 0; preset && i < preset->speakers.size(); ++i) {
            const AmbdecSpeaker& sp = preset->speakers[i];
            if (issubwoofer(sp.id)) continue;
            for (int side = 0; side < 2; ++side) {
                // The angle between the speaker and 30 degrees to that side on the horizon.
                constexpr double degree = std::numbers::pi / 180;
                const double az = (side == 0 ? 30.0 : -30.0) * degree, a = sp.azimuth * degree,
                             e = sp.elevation * degree;
                // The dot product of two unit vectors, shortened because the target's elevation is
                // zero. A speaker at azimuth 45 on the horizon is 15 degrees from the left target
                // and 75 from the right.
                const double c = std::cos(e) * std::cos(a - az);
                const double angle = std::acos(std::clamp(c, -1.0, 1.0));
                // The margin lets the earlier speaker win a tie despite rounding: of speakers at
                // 20 and 40 degrees, both 10 from the left target, the first listed stays.
                if (angle < nearest[std::size_t(side)] - 1e-9) {
                    nearest[std::size_t(side)] = angle;
                    best[std::size_t(side)] = int(i);
                }
            }
        }
        return best;
    }
    case Delivery::plain: break;
    }
    return {-1, -1};
}

// Leaves in untouched by working on copies. Frames beyond block are dropped by the clamp, and out
// needs room for count frames of outputs() samples.
void Chain::process(const float* in, int count, float* out, const float* headlocked) {
    count = std::clamp(count, 0, block);
    const std::size_t n = std::size_t(count) * std::size_t(s.channels);
    if (capsules.configured()) {
        // The capsules, every sample a number, made into the field.
        std::copy(in, in + n, heard.begin());
        zerononfinite(heard.data(), n);
        capsules.process(heard.data(), count, turned.data());
    } else {
        std::copy(in, in + n, turned.begin());
    }
    // As the player's reading: a file its ADM describes is ambiX, then what is not a number
    // (or grew past a float on the way) is silence before it reaches a filter.
    if (s.adm.order > 0 && !s.adm.identity()) admtoambix(s.adm, turned.data(), count);
    zerononfinite(turned.data(), n);
    if (rotator.configured()) turnblock(rotator, turned.data(), count, s.channels, s.rotation);
    Stage stage{s.delivery,     s.channels,  s.layout == Layout::ambix,
                renderer.get(), ears.data(), &decoder};
    if (headlocked) {
        // As the field: what is not a number is silence before it reaches the outputs.
        std::copy(headlocked, headlocked + 2 * std::size_t(count), pair.begin());
        zerononfinite(pair.data(), 2 * std::size_t(count));
        const std::array<int, 2> to = headlockedoutputs(s.delivery, &s.preset);
        stage.headlocked = pair.data();
        stage.outputs = outs;
        stage.left = to[0];
        stage.right = to[1];
    }
    // The period equals count here, so a short last block is not padded and nothing is written
    // past its frames.
    deliverturned(stage, turned.data(), count, count, out);
    // Counts samples by outputs, not file channels: 16 channels to headphones over 512 frames
    // scale 1024 samples. The head-locked pair is already mixed in and is scaled too.
    if (s.gain != 1.0f) {
        const std::size_t samples = std::size_t(count) * std::size_t(outs);
        for (std::size_t i = 0; i < samples; ++i) out[i] *= s.gain;
    }
}

// Headphones win over a preset, and a preset over the square. A file that is not B-format, or a
// higher-order one with neither headphones nor preset, keeps the default delivery of ChainSetup.
ChainSetup setupfor(int channels, int rate, int channelformat, std::uint32_t chanmask, bool ambix,
                    bool headphones, const AmbdecPreset* preset) {
    ChainSetup s;
    s.channels = channels;
    s.rate = rate;
    s.layout = layoutof(channelformat, channels, ambix);
    s.chanmask = chanmask;
    const bool bformat = layoutorder(s.layout, channels) > 0;
    if (headphones && bformat) {
        s.delivery = Delivery::headphones;
    } else if (preset && bformat) {
        s.delivery = Delivery::preset;
        s.preset = *preset;
    } else if (bformat && channels == 4) {
        s.delivery = Delivery::square;
    }
    return s;
}

// Without this, process would cut a longer block short while measurefile still handed the meter
// the full frame count.
static_assert(scanblock <= Chain::block, "a scanned block goes through the chain whole");

// Writes to figures only after the whole scan has succeeded; on failure or cancellation they keep
// their old values.
bool measurefile(const std::string& path, ChainSetup setup, LoudnessFigures* figures,
                 std::string* why, const std::function<bool(double)>& progress) {
    setup.gain = 1.0f; // the file's own figures, whatever gain would be applied to them
    Chain chain;
    // A head-related design can take a while: a cancel reaches it as it reaches the scan.
    if (!chain.configure(setup, why, [&] { return !progress || progress(0.0); })) return false;
    LoudnessMeter heard, w;
    Sn3dChannels sn3d;
    const bool bformat = sn3d.configure(setup.channels, setup.layout);
    if (!heard.configure(chain.outputs(), setup.rate, chain.weights()) ||
        (bformat && !w.configure(1, setup.rate))) {
        *why = "the loudness meter cannot be set up";
        return false;
    }
    const auto channels = std::size_t(setup.channels);
    std::vector<float> out(std::size_t(Chain::block) * std::size_t(chain.outputs())),
        omni(Chain::block);
    float b[maxacns];
    std::int64_t done = 0;
    const bool ok = scanfile(
        path, setup.channels,
        [&](float* in, int frames, const float* headlocked) {
            // Must come before the W branch below, which for A-format reads the field this call
            // has just made.
            chain.process(in, frames, out.data(), headlocked);
            heard.add(out.data(), frames);
            if (bformat) {
                for (int i = 0; i < frames; ++i) {
                    // W is taken from the file's own frame, ahead of any decoding, so its loudness
                    // does not depend on the delivery.
                    const float* frame = in + std::size_t(i) * channels;
                    if (!setup.aformat.empty()) {
                        b[0] = chain.field()[std::size_t(i) * channels]; // W, which turns not
                    } else if (setup.adm.order > 0) {
                        // A file its ADM describes: W is the channel of ACN 0.
                        for (std::size_t c = 0; c < channels; ++c)
                            if (setup.adm.acn[c] == 0) b[0] = frame[c] * setup.adm.tosn3d[c];
                    } else {
                        sn3d.gather(frame, b);
                    }
                    omni[std::size_t(i)] = std::isfinite(b[0]) ? b[0] : 0.0f;
                }
                w.add(omni.data(), frames);
            }
            done += frames;
        },
        why, progress);
    if (!ok) return false;
    figures->integrated = heard.integrated();
    figures->range = heard.range();
    figures->truepeak = heard.truepeak();
    figures->hasw = bformat;
    figures->w = bformat ? w.integrated() : 0;
    // Uses the frames actually scanned: 96000 at 48000 Hz give 2 seconds.
    figures->seconds = double(done) / setup.rate;
    return true;
}

} // namespace field
