// What the window, the audio callback and the reading thread share during playback.
#pragma once

#include "snd/snd.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace field {
class AmbdecDecoder;
class CovarianceMaker;
class LoudnessMeter;
class BinauralRenderer;
class Rotator;
struct AdmHoa;
class ConventionEstimator;
class ArrayConverter;
} // namespace field

namespace player {

constexpr int playframes = 4096;
// The period of the headphone stream while a head tracker is listened for: a quarter of a block,
// so that a turn of the head is heard within about 40 ms at 48 kHz (the block read ahead stays
// 4096 frames). Without a tracker headphones play whole blocks, which leave a busy machine more
// time for each.
constexpr int headphoneframes = 1024;

// One block read ahead: up to 4096 frames of the file and where they start in it.
struct PlaySlot {
    float* samples = nullptr; // channels x 4096 floats of the ring's storage
    // What is delivered of them: the samples themselves, or an A-format file's field made of them
    // (its own channels x 4096, after all the slots' samples).
    float* field = nullptr;
    // A field's head-locked stereo, two a frame, heard unturned beside it (none without one).
    float* headlocked = nullptr;
    std::int32_t framesize = 0; // frames to deliver; 0 marks the end of the data
    std::int64_t fileframe = 0; // the file frame it starts at; the end, for the silence after it
    bool silent = false;        // one of the silent buffers that follow the data
    // Looping: the frame of the block where the file begins again; 0: it does not. Handed on
    // (handon): the frame where the next file of the queue begins, at its start.
    std::int32_t joint = 0;
    std::uint32_t seek = 0; // the seek it was read for: blocks read before a newer one are dropped
    bool handon = false;
    std::uint32_t file = 0;  // which file its first frame is of (the next one is file + 1)
    std::int64_t length = 0; // in frames, of the file the frames after the joint are of
};

// The blocks read ahead between the reading thread, which fills slots, and the callback, which
// takes them: one producer and one consumer, no lock. Each side moves only its own count, and
// publishes a slot with it (release) only when the slot is whole.
struct PlayBuffer {
    float* samples = nullptr; // storage of every slot; none without a file
    std::vector<PlaySlot> blocks;
    std::atomic<std::uint32_t> filled{0}; // slots filled so far (the reading thread's count)
    std::atomic<std::uint32_t> taken{0};  // slots taken so far (the callback's count)

    std::uint32_t ready() const {
        return filled.load(std::memory_order_acquire) - taken.load(std::memory_order_acquire);
    }
    std::uint32_t capacity() const { return static_cast<std::uint32_t>(blocks.size()); }
    // The reading thread's next slot to fill, and the callback's next to take.
    PlaySlot& back() { return blocks[filled.load(std::memory_order_relaxed) % capacity()]; }
    const PlaySlot& front() const {
        return blocks[taken.load(std::memory_order_relaxed) % capacity()];
    }
    // Only while neither thread runs.
    void drop() {
        filled.store(0, std::memory_order_relaxed);
        taken.store(0, std::memory_order_relaxed);
    }
};

// Enough blocks to cover half a second of reading time plus up to a second of output latency at
// the file's rate, and never fewer than the eight that a slow disk needs at ordinary rates; but
// no more than 64 MiB of them for a file of very many channels (and never fewer than four).
int playslots(int samplerate, int channels);

// A block the callback delivered: when it is heard, so that the position, the meters and Stop
// follow what is heard rather than what was handed over.
struct HeardBlock {
    double dactime = -1;        // when its first frame is heard, on the player's clock; <0: unknown
    std::int64_t fileframe = 0; // where it starts in the file
    std::int32_t frames = 0;    // file frames it holds; 0 for the silence after the data
    std::int32_t joint = 0;     // as the block's, from this period's first frame
    std::uint32_t seek = 0;     // as the block's
    bool handon = false;        // the joint is where the next file begins
    std::uint32_t file = 0;     // which file its first frame is of
    std::int64_t length = 0;    // as the block's
};

// The file frame that frame k of a block stands for, across a loop's joint (length: the file's)
// or a hand-on's (the next file from its start).
inline std::int64_t frameat(std::int64_t fileframe, std::int32_t joint, std::int64_t k,
                            std::int64_t length, bool handon = false) {
    if (joint <= 0 || k < joint) return fileframe + k;
    if (handon) return k - joint;
    return length <= 0 ? fileframe + k : (k - joint) % length;
}

// The blocks delivered lately, with the level of each channel of each; written by the callback
// only, read by the window only once the stream has stopped.
struct PlayHistory {
    static constexpr std::uint32_t capacity = 256; // far more than the output latency holds
    HeardBlock blocks[capacity];
    std::vector<float> levels;     // capacity x channels
    std::vector<float> covariance; // capacity x the covariance's size, for B-format files
    std::uint32_t count = 0;
};

class FieldOrientation;
class WindowMail;
class LoudnessFeed;

// Seconds on a steady clock: the player's clock for when blocks are heard. The device says how
// far ahead of its own clock a block will be heard; the player's clock can also be read after
// the stream has stopped, which is when the device drops what it still holds.
double playclock();

// What only the audio callback touches while a playback runs (the window sets it up while none
// does, and reads the history once the stream has stopped).
struct CallbackPart {
    // Headphones: the two channels a block is rendered into.
    std::vector<float> ears;
    // The block the rotation turns (the slot stays as read), and whether the last was turned.
    std::vector<float> turned;
    bool turning = false;
    PlayHistory heard;
    bool failureposted = false; // the window was told of the read error once
    std::uint32_t playedseek = 0;
    bool fadein = false;     // the next block delivered begins a new place
    std::int32_t offset = 0; // frames of the front block already delivered
    float volume = 1.0f;     // the volume the last period ended at, where the next one ramps from
};

// What only the reading thread touches while a playback runs.
struct ReaderPart {
    std::int64_t nextframe = 0; // where its next read starts
    // The file it reads and its length; and the files it read on into, by their number, so that
    // the listener may go elsewhere in one still heard.
    std::uint32_t file = 0;
    std::int64_t length = 0;
    int fds[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    std::int64_t lengths[8] = {};
    bool endqueued = false;     // the end of the data is in the ring
    std::uint32_t readseek = 0; // the seek it read for last
    // The reason of a read error, written before readfailed is raised (so the window reads it
    // after seeing the flag).
    char readerror[256] = {};
};

struct PlayerState {
    // Set on the window thread while no playback runs, read by all during one.
    // Where the callbacks post to (none: nowhere) and where the trace lines go (none: nowhere).
    WindowMail* mail = nullptr;
    void (*trace)(const char* text) = nullptr;
    SndProps props{};
    int sndfd = -1; // the reading thread's while playing, the window's otherwise
    // A file whose ADM metadata describes HOA in another order or normalisation: read into
    // ambiX by the reading thread (none: read as it is).
    const field::AdmHoa* adm = nullptr;
    // An A-format file: its capsules made into the field by the reading thread, into each slot's
    // field (none: the samples are the field).
    field::ArrayConverter* aformat = nullptr;
    // The file's field has a head-locked pair (read beside it into each slot), and the outputs it
    // is heard from in this playback (-1: none).
    bool headlocked = false;
    std::array<int, 2> headlockedto = {-1, -1};
    PlayBuffer* playbuf = nullptr;
    // Headphones: the renderer of this playback (none for loudspeakers).
    field::BinauralRenderer* binaural = nullptr;
    // Decoding to the loudspeakers of a preset (none: the square, or no decoding), and how many
    // feeds it makes.
    field::AmbdecDecoder* presetdecoder = nullptr;
    int speakerfeeds = 0;
    // What is delivered: scaled by the gain of a normalised Play (1: untouched), then measured
    // (none: not measured).
    float gain = 1.0f;
    LoudnessFeed* loudness = nullptr;
    // The channel covariance of each block delivered, for the map (B-format files only).
    const field::CovarianceMaker* covariances = nullptr;
    // Turning the field before it is decoded or rendered: the orientation asked for and the
    // rotator of a B-format file (none for other files).
    const FieldOrientation* orientation = nullptr;
    field::Rotator* rotator = nullptr;
    // Where this playback began, the seek request in force then, and the file's length, where
    // a loop goes back from.
    std::int64_t startframe = 0;
    std::uint32_t startseek = 0;
    std::int64_t fileframes = 0;
    double (*clock)() = playclock; // tests drive time by hand

    // Shared between threads while playing: atomics only.
    std::atomic<std::uint32_t> number{0}; // the playback begun last, which its messages carry
    // The file frame being heard (the start of its block); where the next Play starts while idle.
    std::atomic<std::int64_t> playpos{0};
    std::atomic<std::int32_t> buffers_played{0};
    std::atomic<std::int32_t> buffers_to_play{0};
    std::atomic<std::int32_t> extra_buffers{0};
    std::atomic<bool> decode{false};
    // The listener's volume, linear, 0 to 1 (1: the samples go out as delivered); set at any time.
    std::atomic<float> volume{1.0f};
    // A first-order ambiX file to decode: converted to the square decoder's convention first.
    std::atomic<bool> ambix{false};
    // A read error ends the reading; its reason is in the reader's part.
    std::atomic<bool> readfailed{false};
    // Periods that found the ring empty, and periods the device reported running dry.
    std::atomic<std::uint32_t> ringempty{0};
    std::atomic<std::uint32_t> underflows{0};
    // Samples of the file that were NaN or infinite, played as 0.
    std::atomic<std::uint64_t> nonfinite{0};
    // When the device stopped (the player's clock), said by the audio library's thread once it
    // has dropped what the device held; negative until then. Stop's place is what was heard by
    // then: the window thread, busy or preempted, may look at the clock much later.
    std::atomic<double> finishedat{-1.0};
    static_assert(std::atomic<double>::is_always_lock_free, "the audio thread never locks");
    // The convention the levels read so far say (the reading thread's estimate; none for plain
    // files): -1 none yet, else a field::Convention; and the first order's energy over W's.
    field::ConventionEstimator* convention = nullptr;
    std::atomic<int> conventionsaid{-1};
    std::atomic<float> firstorder{0};
    std::atomic<float> vertical{-1}; // the share on the channel taken as Z; negative: no mix-up

    // Going elsewhere while playing: the window asks for a frame (written before the count that
    // publishes it); the reading thread repositions once per request and marks what it reads
    // with it; the callback drops what was read for an earlier one, fading out the one block it
    // still plays and fading in the first new one.
    std::atomic<std::int64_t> seekframe{0};
    std::atomic<std::uint32_t> seeks{0};
    std::atomic<std::uint32_t> seekfile{0}; // the file the frame asked for is in
    // The files of the queue that follow, opened by the window for the reading thread to read on
    // into at the end of the data with no gap: file g at follow[g % links] (its length written
    // before it; -1: none). The reading thread takes one with an exchange, and gives it back the
    // same way when the listener goes back into a file before it; the window gives up one not
    // taken the same way. The window owns and closes them all. The file this playback began in
    // is startfile.
    struct Link {
        std::atomic<int> fd{-1};
        std::atomic<std::int64_t> frames{0};
    };
    static constexpr std::uint32_t links = 8;
    Link follow[links];
    std::uint32_t startfile = 0;
    // At the end of the data, on from the start (the reading thread looks at each end).
    std::atomic<bool> loop{false};

    CallbackPart callback;
    ReaderPart reader;
    std::int32_t tailbuffers = 0; // the silent buffers after the data, again after a seek (set
                                  // before the playback; read by the reading thread)
};

// The channels the output stream carries.
inline int outputchannels(const PlayerState* s) {
    return s->binaural ? 2 : s->presetdecoder ? s->speakerfeeds : s->props.channels;
}

// The two flags the playback's design keeps process-wide. Only the player writes them (playbegin
// and playend); the audio callback reads both, the window reads playing.
// 1 while a playback is active.
extern std::atomic<std::int32_t> playing;

// A manual-reset event that neither the setter nor the resetter ever blocks on: the callback
// wakes the reading thread with it.
class RefillEvent {
  public:
    void set();
    void reset();
    void wait(); // until set
    bool isset() const { return signalled.load(std::memory_order_acquire) != 0; }

  private:
    std::atomic<std::uint32_t> signalled{0};
};
// The current playback's refill event, which the callback signals; none between playbacks.
extern std::atomic<RefillEvent*> waveOutEvent;

// A trace line from the window or the reading thread (never the callback).
void playtrace(const PlayerState* state, const char* text);
// The file at this frame; false when it cannot be positioned there.
bool positionfile(PlayerState* state, std::int64_t frame);
// Keeps the reason of the last read or positioning failure.
void readfault(PlayerState* state);

} // namespace player
