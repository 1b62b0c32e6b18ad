#include "snd/sndav.h"

#include "snd/sndint.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace {

std::string averror(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The libraries' own messages go to stderr; the reasons reach the user through ours.
void quiet() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// The containers this path opens; anything else FFmpeg might recognise (raw streams, images,
// playlists naming other files) is refused before it is read.
constexpr const char* containers = "flac,ogg,mov,mp4,m4a,3gp,3g2,mj2,matroska,webm";

constexpr int mostchannels = 256;

struct Memory {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
};

int memoryread(void* opaque, std::uint8_t* buf, int n) {
    auto* m = static_cast<Memory*>(opaque);
    if (m->pos >= m->size) return AVERROR_EOF;
    const std::size_t take = std::min(std::size_t(n), m->size - m->pos);
    std::memcpy(buf, m->data + m->pos, take);
    m->pos += take;
    return int(take);
}

std::int64_t memoryseek(void* opaque, std::int64_t offset, int whence) {
    auto* m = static_cast<Memory*>(opaque);
    if (whence & AVSEEK_SIZE) return std::int64_t(m->size);
    whence &= ~AVSEEK_FORCE;
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = std::int64_t(m->pos);
    else if (whence == SEEK_END)
        base = std::int64_t(m->size);
    else if (whence != SEEK_SET)
        return -1;
    if (offset > std::int64_t(m->size) || offset < -std::int64_t(m->size)) return -1;
    const std::int64_t to = base + offset;
    if (to < 0 || to > std::int64_t(m->size)) return -1;
    m->pos = std::size_t(to);
    return to;
}

// Bytes at an offset of the file: true when all n came.
using ByteReader = std::function<bool(std::int64_t offset, void* buf, std::size_t n)>;

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// What an MP4/MOV spatial audio box says: channel k of the field is the track's channel map[k].
struct SpatialBox {
    bool found = false;
    int version = 0, type = 0, order = 0, ordering = 0, normalization = 0;
    std::vector<std::uint32_t> map;
};

// The box inside a sound sample entry: past the entry's fields, which QuickTime's versions 1
// and 2 lengthen.
void sampleentry(const unsigned char* p, std::size_t size, SpatialBox* box) {
    if (size < 36) return;
    const unsigned version = unsigned(p[16]) << 8 | p[17];
    std::size_t at = 36 + (version == 1 ? 16 : version == 2 ? 36 : 0);
    while (at + 8 <= size && !box->found) {
        const std::size_t length = be32(p + at);
        if (length < 8 || length > size - at) return;
        if (std::memcmp(p + at + 4, "SA3D", 4) == 0 && length >= 20) {
            const unsigned char* b = p + at + 8;
            box->version = b[0];
            box->type = b[1];
            box->order = int(std::min<std::uint32_t>(be32(b + 2), 1000));
            box->ordering = b[6];
            box->normalization = b[7];
            const std::uint32_t count = be32(b + 8);
            if (count > mostchannels || 20 + std::size_t(count) * 4 > length) return;
            for (std::uint32_t k = 0; k < count; ++k) box->map.push_back(be32(b + 12 + 4 * k));
            box->found = true;
        }
        at += length;
    }
}

// Down the boxes that lead to the sample descriptions (moov, trak, mdia, minf, stbl, stsd).
void findspatial(const unsigned char* p, std::size_t size, int depth, SpatialBox* box) {
    static const char* const path[] = {"trak", "mdia", "minf", "stbl", "stsd"};
    std::size_t at = 0;
    while (at + 8 <= size && !box->found) {
        const std::size_t length = be32(p + at);
        if (length < 8 || length > size - at) return;
        if (depth == 5) {
            sampleentry(p + at, length, box);
        } else if (std::memcmp(p + at + 4, path[depth], 4) == 0) {
            // stsd holds a version, flags and a count before its entries.
            const std::size_t skip = depth == 4 ? 16 : 8;
            if (length >= skip) findspatial(p + at + skip, length - skip, depth + 1, box);
        }
        at += length;
    }
}

// The top-level moov box (at most 64 MiB of it), searched for the spatial audio box.
SpatialBox spatialbox(const ByteReader& read, std::int64_t filesize) {
    SpatialBox box;
    std::int64_t at = 0;
    unsigned char head[16];
    while (at + 8 <= filesize && read(at, head, 8)) {
        std::int64_t length = be32(head);
        std::int64_t body = 8;
        if (length == 1) {
            if (!read(at + 8, head + 8, 8)) break;
            length = std::int64_t(std::uint64_t(be32(head + 8)) << 32 | be32(head + 12));
            body = 16;
        } else if (length == 0) {
            length = filesize - at;
        }
        if (length < body || length > filesize - at) break;
        if (std::memcmp(head + 4, "moov", 4) == 0) {
            if (length - body > (std::int64_t(64) << 20)) break;
            std::vector<unsigned char> moov(std::size_t(length - body));
            if (read(at + body, moov.data(), moov.size()))
                findspatial(moov.data(), moov.size(), 0, &box);
            break;
        }
        at += length;
    }
    return box;
}

// The samples' conversion to float is SFSYS's (16-bit by 32767, 24-bit in 32 by 2^31, 32-bit
// by 2^31 - 1), so that a lossless file gives the very floats of the WAVE it was made from.
constexpr float inv16f = static_cast<float>(1.0 / 32767.0);
constexpr double inv32 = 1.0 / 2147483647.0;
constexpr float inv31f = 1.0f / 2147483648.0f;

float from16(std::int16_t v) {
    const float a = static_cast<float>(v) * (1.0f / 32768.0f);
    return a + a * inv16f;
}

float from32(std::int32_t v, bool top24) {
    return top24 ? static_cast<float>(v & ~std::int32_t(0xFF)) * inv31f
                 : static_cast<float>(v * inv32);
}

// A time as a whole count, held to 2^60 either way: a file's times are whatever it says, and sums
// and differences of them must not leave 64 bits.
std::int64_t whole(double v) {
    constexpr double limit = 1152921504606846976.0; // 2^60
    return std::llround(std::isfinite(v) ? std::clamp(v, -limit, limit) : 0.0);
}

std::string codecname(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_OPUS: return "Opus";
    case AV_CODEC_ID_FLAC: return "FLAC";
    case AV_CODEC_ID_VORBIS: return "Vorbis";
    case AV_CODEC_ID_AAC: return "AAC";
    case AV_CODEC_ID_ALAC: return "ALAC";
    case AV_CODEC_ID_MP3: return "MP3";
    case AV_CODEC_ID_AC3: return "AC-3";
    case AV_CODEC_ID_EAC3: return "E-AC-3";
    default: break;
    }
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    if (d && std::strncmp(d->name, "pcm_", 4) == 0) return "PCM";
    return d ? d->name : "unknown";
}

} // namespace

struct AvSource::Impl {
    Memory memory;
    AVIOContext* io = nullptr;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    int rate = 0;
    int decoded = 0;  // channels the decoder gives
    int channels = 0; // channels delivered
    bool top24 = false;
    std::int64_t length = 0;
    std::uint32_t mask = 0;
    int order = 0, extra = 0;
    std::string what;
    // A demixing matrix (Opus mapping family 3), channels x decoded; empty: none.
    std::vector<float> matrix;
    // Per delivered channel, the decoded channel it is (an SA3D channel map); empty: in order.
    std::vector<int> map;
    double tbscale = 0;    // samples per unit of the stream's time base
    std::int64_t zero = 0; // the time of the first sample, in samples
    // Decoded and converted, not yet delivered: frames [at, count) of the block starting at index.
    std::vector<float> pending, scratch, silence;
    std::int64_t pendingindex = 0, pendingat = 0, pendingcount = 0;
    bool resync = true;      // the next frame's place comes from its timestamp (after a seek)
    bool fromstart = true;   // the next frame is the first of the stream
    bool calibrating = true; // the origin of the timestamps is not yet known
    std::int64_t skipbefore = INT64_MIN;
    std::int64_t firstcount = -1;
    bool ended = false; // the demuxer has given its last packet
    std::int64_t next = 0;
    bool failed = false;
    bool hasfile = false;
    dev_t device = 0;
    ino_t inode = 0;

    ~Impl() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    std::int64_t indexof(const AVFrame* f) const {
        std::int64_t t = f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
        if (t == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
        return whole(double(t) * tbscale);
    }

    // The decoded frame into pending, converted, demixed and in the field's order.
    bool take(const AVFrame* f) {
        const int n = f->nb_samples;
        if (f->ch_layout.nb_channels != decoded || f->sample_rate != rate || n < 0) return false;
        scratch.resize(std::size_t(n) * std::size_t(decoded));
        const auto format = AVSampleFormat(f->format);
        const bool planar = av_sample_fmt_is_planar(format) != 0;
        // Sample k of channel c's data, converted: one loop per format.
        auto convert = [&](auto size, auto one) {
            for (int c = 0; c < decoded; ++c) {
                const std::uint8_t* base = f->extended_data[planar ? c : 0];
                const std::size_t step = planar ? 1 : std::size_t(decoded);
                const std::size_t first = planar ? 0 : std::size_t(c);
                float* out = scratch.data() + c;
                for (int i = 0; i < n; ++i)
                    out[std::size_t(i) * std::size_t(decoded)] =
                        one(base + (first + std::size_t(i) * step) * size);
            }
        };
        switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            convert(std::size_t(1),
                    [](const std::uint8_t* p) { return float(int(*p) - 128) * (1.0f / 128.0f); });
            break;
        case AV_SAMPLE_FMT_S16:
            convert(std::size_t(2), [](const std::uint8_t* p) {
                std::int16_t s;
                std::memcpy(&s, p, 2);
                return from16(s);
            });
            break;
        case AV_SAMPLE_FMT_S32:
            convert(std::size_t(4), [this](const std::uint8_t* p) {
                std::int32_t s;
                std::memcpy(&s, p, 4);
                return from32(s, top24);
            });
            break;
        case AV_SAMPLE_FMT_FLT:
            convert(std::size_t(4), [](const std::uint8_t* p) {
                float s;
                std::memcpy(&s, p, 4);
                return s;
            });
            break;
        case AV_SAMPLE_FMT_DBL:
            convert(std::size_t(8), [](const std::uint8_t* p) {
                double s;
                std::memcpy(&s, p, 8);
                return float(s);
            });
            break;
        case AV_SAMPLE_FMT_S64:
            convert(std::size_t(8), [](const std::uint8_t* p) {
                std::int64_t s;
                std::memcpy(&s, p, 8);
                return float(double(s) * (1.0 / 9223372036854775807.0));
            });
            break;
        default: return false;
        }
        pending.resize(std::size_t(n) * std::size_t(channels));
        for (int i = 0; i < n; ++i) {
            const float* in = scratch.data() + std::size_t(i) * std::size_t(decoded);
            float* out = pending.data() + std::size_t(i) * std::size_t(channels);
            if (!matrix.empty()) {
                for (int c = 0; c < channels; ++c) {
                    const float* row = matrix.data() + std::size_t(c) * std::size_t(decoded);
                    float sum = 0;
                    for (int j = 0; j < decoded; ++j) sum += row[j] * in[j];
                    out[c] = sum;
                }
            } else if (!map.empty()) {
                for (int c = 0; c < channels; ++c) out[c] = in[map[std::size_t(c)]];
            } else {
                std::copy(in, in + channels, out);
            }
        }
        // The first frame of the stream ends where the first frame decoded on opening ends (which
        // had the codec's priming dropped; from a seek to the start it may come whole), and the
        // second tells the origin of the timestamps: a container's rounded times (Matroska's
        // milliseconds) round the first, trimmed frame otherwise than the rest.
        const std::int64_t raw = indexof(f);
        if (fromstart) {
            if (firstcount < 0) firstcount = n;
            pendingindex = firstcount - n;
        } else if (calibrating && raw != AV_NOPTS_VALUE) {
            pendingindex += pendingcount;
            zero = raw - pendingindex;
            calibrating = false;
        } else if (resync && raw != AV_NOPTS_VALUE) {
            pendingindex = raw - zero;
        } else {
            pendingindex += pendingcount;
        }
        fromstart = resync = false;
        pendingat = 0;
        pendingcount = n;
        return true;
    }

    // A packet that ends before where decoding is to begin (skipbefore, after a seek that landed
    // further back, as Matroska's do at a cluster's start): passed over undecoded.
    bool before(const AVPacket* p) {
        if (skipbefore == INT64_MIN) return false;
        if (p->pts == AV_NOPTS_VALUE || p->duration <= 0 || calibrating) {
            skipbefore = INT64_MIN; // no telling: decoded from here
            return false;
        }
        const std::int64_t end = whole((double(p->pts) + double(p->duration)) * tbscale) - zero;
        // (A container's times may be rounded to its time base: a unit's margin either way.)
        if (end + 2 * std::int64_t(std::ceil(tbscale)) < skipbefore) return true;
        skipbefore = INT64_MIN;
        return false;
    }

    // The next decoded frame into pending: 1, 0 at the end of the stream, -1 when it failed.
    int decodenext() {
        for (;;) {
            int r = avcodec_receive_frame(dec, frame);
            if (r == 0) {
                const bool ok = take(frame);
                av_frame_unref(frame);
                if (!ok) return -1;
                if (pendingcount > 0) return 1;
                continue;
            }
            if (r == AVERROR_EOF) return 0;
            if (r != AVERROR(EAGAIN)) return -1;
            if (ended) return 0;
            r = av_read_frame(fmt, packet);
            if (r < 0) {
                // The end of the file, or of what can be read of it: what the decoder holds
                // still comes out.
                if (r != AVERROR_EOF && !avio_feof(fmt->pb)) return -1;
                ended = true;
                avcodec_send_packet(dec, nullptr);
                continue;
            }
            if (packet->stream_index != stream || before(packet)) {
                av_packet_unref(packet);
                continue;
            }
            r = avcodec_send_packet(dec, packet);
            av_packet_unref(packet);
            if (r < 0 && r != AVERROR(EAGAIN)) return -1;
        }
    }

    // The demuxer and decoder restarted at or before a time (in samples of the stream).
    bool restart(std::int64_t samples, std::int64_t skip = INT64_MIN) {
        const bool start = samples < 0;
        // The start well before the first packet's time: a demuxer that drops what precedes the
        // time asked (Matroska) would otherwise drop a first packet of negative time.
        const AVStream* st = fmt->streams[stream];
        const std::int64_t ts =
            start ? (st->start_time != AV_NOPTS_VALUE ? std::min<std::int64_t>(st->start_time, 0)
                                                      : 0) -
                        std::int64_t(std::ceil(double(rate) / tbscale))
                  : whole(std::floor((double(samples) + double(zero)) / tbscale));
        int r = av_seek_frame(fmt, stream, ts, AVSEEK_FLAG_BACKWARD);
        if (r < 0) r = avformat_seek_file(fmt, stream, INT64_MIN, ts, ts, 0);
        if (r < 0) return false;
        avcodec_flush_buffers(dec);
        ended = false;
        resync = true;
        fromstart = start;
        pendingat = pendingcount = 0;
        skipbefore = start ? INT64_MIN : skip;
        return true;
    }

    // Decoded up to a frame and positioned on it: a seek far enough back that the decoder has
    // settled (a codec's pre-roll) and lands before the frame, then the frames before it dropped.
    bool moveto(std::int64_t target) {
        // Opus asks at least 80 ms; its decoder, reset, gives what a decoding from the start
        // gives only after longer (a quarter of a second leaves noise off by a fifth of full
        // scale), and a second costs a 16-channel stream about 10 ms.
        const std::int64_t preroll =
            std::max<std::int64_t>(dec->codec_id == AV_CODEC_ID_OPUS ? rate : 0,
                                   fmt->streams[stream]->codecpar->seek_preroll);
        std::int64_t back = preroll;
        for (int attempt = 0; attempt < 6; ++attempt) {
            const bool first = attempt == 5 || target - back <= 0;
            const std::int64_t from = std::max<std::int64_t>(target - back, 0);
            if (!restart(first ? -1 : from, from)) {
                if (first) return false;
                back = back * 4 + rate;
                continue;
            }
            const int got = decodenext();
            if (got < 0) return false;
            if (first || got == 0 || pendingindex <= target - preroll) {
                next = target;
                return true;
            }
            back = back * 4 + rate; // landed after the frame: further back
        }
        return false;
    }

    // Frames of the field into out and, when pair is given, the head-locked channels after it
    // into pair (extra a frame).
    int read(float* out, int count, float* pair) {
        failed = false;
        const auto all = std::size_t(channels);
        const std::size_t field = all - std::size_t(extra);
        auto put = [&](const float* from, int at, std::int64_t n) {
            float* to = out + std::size_t(at) * field;
            float* rest = pair ? pair + std::size_t(at) * std::size_t(extra) : nullptr;
            if (extra == 0) {
                std::copy_n(from, std::size_t(n) * all, to);
                return;
            }
            for (std::int64_t i = 0; i < n; ++i, from += all, to += field) {
                std::copy_n(from, field, to);
                if (rest) rest = std::copy_n(from + field, std::size_t(extra), rest);
            }
        };
        int got = 0;
        while (got < count && next < length) {
            if (pendingat < pendingcount) {
                const std::int64_t index = pendingindex + pendingat;
                if (index < next) {
                    pendingat += std::min(next - index, pendingcount - pendingat);
                    continue;
                }
                const std::int64_t room = std::min<std::int64_t>(count - got, length - next);
                if (index > next) {
                    // A gap in the stream's time: silence, as long as it lasts.
                    const std::int64_t n = std::min(index - next, room);
                    silence.assign(std::size_t(n) * all, 0.0f);
                    put(silence.data(), got, n);
                    got += int(n);
                    next += n;
                    continue;
                }
                const std::int64_t n = std::min(room, pendingcount - pendingat);
                put(pending.data() + std::size_t(pendingat) * all, got, n);
                pendingat += n;
                got += int(n);
                next += n;
                continue;
            }
            const int r = decodenext();
            if (r < 0) {
                failed = true;
                break;
            }
            if (r == 0) break;
        }
        return got;
    }

    // The length: decoded to the end from a few seconds before where the container says it is,
    // so that it is the decoder's count (priming and padding trimmed), not the container's word.
    bool measure(std::string* why) {
        AVStream* st = fmt->streams[stream];
        std::int64_t estimate = -1;
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            estimate = whole(double(st->duration) * tbscale);
        else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
            estimate = whole(double(fmt->duration) * rate / AV_TIME_BASE);
        // The first two frames set the origin of the positions.
        int r = decodenext();
        if (r <= 0) {
            *why = r == 0 ? "no audio in the stream" : "the audio stream cannot be decoded";
            return false;
        }
        std::int64_t last = pendingcount;
        if ((r = decodenext()) > 0) last = pendingindex + pendingcount;
        calibrating = false;
        // Half a second before the end said, else four; where neither finds frames (the end said
        // is past the real one), the whole stream from its start.
        bool sought = false, found = false;
        for (const std::int64_t back : {std::int64_t(rate) / 2, 4 * std::int64_t(rate)}) {
            if (found || estimate <= back) break;
            if (!restart(estimate - back, estimate - back)) break;
            sought = true;
            if ((r = decodenext()) < 0) {
                *why = "the audio stream is broken or cut short";
                return false;
            }
            if (r > 0) {
                last = pendingindex + pendingcount;
                found = true;
            }
        }
        if (sought && !found) {
            if (!restart(-1) || (r = decodenext()) < 0) {
                *why = "the audio stream cannot be decoded";
                return false;
            }
            last = r > 0 ? pendingindex + pendingcount : 0;
        }
        while ((r = decodenext()) > 0) last = std::max(last, pendingindex + pendingcount);
        if (r < 0) {
            *why = "the audio stream is broken or cut short";
            return false;
        }
        length = last;
        // Times that say more than a year at this rate are not the stream's.
        if (length > std::int64_t(rate) * 86400 * 366) {
            *why = "its times are broken (they say it lasts over a year)";
            return false;
        }
        // An MP4's edit list trims the encoder's padding at the end, which FFmpeg's reading leaves
        // in: the stream's duration is the edit's (in the movie's time scale, which FFmpeg's own
        // writing makes milliseconds).
        if (std::string(fmt->iformat->name).find("mov") != std::string::npos && st->duration > 0 &&
            tbscale == 1.0)
            length = std::min(length, st->duration);
        // FLAC says its length: less decoded is a file cut short.
        if (dec->codec_id == AV_CODEC_ID_FLAC && std::strcmp(fmt->iformat->name, "flac") == 0 &&
            estimate > 0 && length < estimate) {
            *why = "cut short: " + std::to_string(length) + " of " + std::to_string(estimate) +
                   " frames";
            return false;
        }
        if (!restart(-1)) {
            *why = "the file cannot be read from its start again";
            return false;
        }
        next = 0;
        return true;
    }

    // Opus mapping family 3: the decoder is given the streams as family 255 (channel j is
    // stream channel j) and the demixing matrix is applied here.
    bool projection(std::string* why) {
        const std::uint8_t* x = dec->extradata;
        const int size = dec->extradata_size;
        if (dec->codec_id != AV_CODEC_ID_OPUS || size < 21 || x[18] != 3) return true;
        const int outputs = x[9], streams = x[19], coupled = x[20];
        const int inputs = streams + coupled;
        if (outputs == 0 || streams == 0 || coupled > streams || inputs > 255 ||
            size < 21 + 2 * outputs * inputs) {
            *why = "its Opus header (mapping family 3) is malformed";
            return false;
        }
        matrix.assign(std::size_t(outputs) * std::size_t(inputs), 0.0f);
        // Column-major, each a signed 16-bit fraction of 32768.
        for (int j = 0; j < inputs; ++j)
            for (int c = 0; c < outputs; ++c) {
                const std::uint8_t* p = x + 21 + 2 * (j * outputs + c);
                const auto v = std::int16_t(std::uint16_t(p[0] | p[1] << 8));
                matrix[std::size_t(c) * std::size_t(inputs) + std::size_t(j)] = float(v) / 32768.0f;
            }
        const int newsize = 21 + inputs;
        auto* header = static_cast<std::uint8_t*>(
            av_mallocz(std::size_t(newsize) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!header) {
            *why = "no memory";
            return false;
        }
        std::memcpy(header, x, 19);
        header[9] = std::uint8_t(inputs);
        header[18] = 255;
        header[19] = std::uint8_t(streams);
        header[20] = std::uint8_t(coupled);
        for (int j = 0; j < inputs; ++j) header[21 + j] = std::uint8_t(j);
        av_free(dec->extradata);
        dec->extradata = header;
        dec->extradata_size = newsize;
        av_channel_layout_uninit(&dec->ch_layout);
        av_channel_layout_default(&dec->ch_layout, inputs);
        return true;
    }

    bool open(const char* url, const ByteReader& bytes, std::int64_t filesize, std::string* why) {
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        if (!fmt) fmt = avformat_alloc_context();
        if (!fmt) {
            av_dict_free(&options);
            *why = "no memory";
            return false;
        }
        fmt->format_whitelist = av_strdup(containers);
        int r = avformat_open_input(&fmt, url, nullptr, &options);
        av_dict_free(&options);
        if (r < 0) {
            *why = r == AVERROR(EINVAL) || r == AVERROR_INVALIDDATA
                       ? "not a FLAC, Ogg, MP4, MOV, Matroska or WebM file"
                   : r == AVERROR_EOF ? "cut short: it ends inside its header"
                                      : averror(r);
            return false;
        }
        avformat_find_stream_info(fmt, nullptr); // what the headers leave unsaid, if it can
        stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (stream < 0) {
            *why = fmt->nb_streams == 0 ? "not a FLAC, Ogg, MP4, MOV, Matroska or WebM file"
                                        : "no audio stream";
            return false;
        }
        for (unsigned s = 0; s < fmt->nb_streams; ++s)
            if (int(s) != stream) fmt->streams[s]->discard = AVDISCARD_ALL;
        AVStream* st = fmt->streams[stream];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) {
            *why = "no decoder for its " + codecname(st->codecpar->codec_id) + " audio";
            return false;
        }
        dec = avcodec_alloc_context3(codec);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!dec || !packet || !frame || avcodec_parameters_to_context(dec, st->codecpar) < 0) {
            *why = "no memory";
            return false;
        }
        dec->pkt_timebase = st->time_base;
        if (!projection(why)) return false;
        if ((r = avcodec_open2(dec, codec, nullptr)) < 0) {
            *why = "its " + codecname(st->codecpar->codec_id) + " audio cannot be decoded (" +
                   averror(r) + ")";
            return false;
        }
        rate = dec->sample_rate;
        decoded = dec->ch_layout.nb_channels;
        if (rate <= 0 || decoded <= 0 || decoded > mostchannels || st->time_base.num <= 0 ||
            st->time_base.den <= 0) {
            *why = "no sample rate or channel count in its audio stream";
            return false;
        }
        tbscale = double(rate) * st->time_base.num / st->time_base.den;
        top24 = dec->bits_per_raw_sample > 0 && dec->bits_per_raw_sample <= 24;
        channels = matrix.empty() ? decoded : int(matrix.size()) / decoded;
        describe(bytes, filesize);
        if (!measure(why)) return false;
        return true;
    }

    void fieldof(int count) {
        int n = 0;
        while ((n + 2) * (n + 2) <= count) ++n;
        const int rest = count - (n + 1) * (n + 1);
        if (n >= 1 && (rest == 0 || rest == 2)) {
            order = n;
            extra = rest;
        }
    }

    void describe(const ByteReader& bytes, std::int64_t filesize) {
        const AVChannelLayout& layout = dec->ch_layout;
        const std::string name = fmt->iformat->name;
        if (!matrix.empty()) {
            fieldof(channels);
        } else if (layout.order == AV_CHANNEL_ORDER_AMBISONIC) {
            fieldof(channels);
        } else if (name.find("mov") != std::string::npos) {
            const SpatialBox box = spatialbox(bytes, filesize);
            if (box.found && box.version == 0 && box.type == 0 && box.ordering == 0 &&
                box.normalization == 0 && int(box.map.size()) == channels) {
                const int field = (box.order + 1) * (box.order + 1);
                std::vector<int> fieldmap(std::size_t(channels), -1);
                std::vector<bool> used(std::size_t(channels), false);
                bool ok = box.order >= 1 && (channels == field || channels == field + 2);
                for (int k = 0; ok && k < field; ++k) {
                    const std::uint32_t c = box.map[std::size_t(k)];
                    ok = c < std::uint32_t(channels) && !used[c];
                    if (ok) used[c] = true, fieldmap[std::size_t(k)] = int(c);
                }
                // The head-locked pair: the channels the map leaves, in order.
                for (int c = 0, k = field; ok && c < channels; ++c)
                    if (!used[std::size_t(c)]) fieldmap[std::size_t(k++)] = c;
                if (ok) {
                    order = box.order;
                    extra = channels - field;
                    map = fieldmap;
                }
            }
        }
        if (order == 0 && layout.order == AV_CHANNEL_ORDER_NATIVE) {
            mask = std::uint32_t(layout.u.mask & 0x3FFFF);
            if (mask != layout.u.mask) mask = 0;
            // A layout FFmpeg assumed from the count alone says nothing of a square count,
            // which is offered as ambiX as a plain WAVE file of it is.
            AVChannelLayout assumed{};
            av_channel_layout_default(&assumed, channels);
            int s = 1;
            while (s * s < channels) ++s;
            // (FLAC and Vorbis fix four channels as a quad.)
            const bool fixed =
                (dec->codec_id == AV_CODEC_ID_FLAC || dec->codec_id == AV_CODEC_ID_VORBIS) &&
                channels == 4 && mask == 0x33;
            if (s * s == channels && channels >= 4 &&
                (fixed || av_channel_layout_compare(&assumed, &layout) == 0))
                mask = 0;
            av_channel_layout_uninit(&assumed);
        }
        std::string container;
        if (name == "ogg")
            container = "Ogg";
        else if (name.find("matroska") != std::string::npos) {
            unsigned char head[64] = {};
            const std::int64_t n = std::min<std::int64_t>(filesize, 64);
            static const char doctype[] = "webm";
            const bool webm = n > 4 && bytes(0, head, std::size_t(n)) &&
                              std::search(head, head + n, doctype, doctype + 4) != head + n;
            container = webm ? "WebM" : "Matroska";
        } else if (name.find("mov") != std::string::npos) {
            const AVDictionaryEntry* brand = av_dict_get(fmt->metadata, "major_brand", nullptr, 0);
            container = brand && std::strncmp(brand->value, "qt", 2) == 0 ? "MOV" : "MP4";
        }
        const std::string codec = codecname(dec->codec_id);
        what = container.empty() || (container == "FLAC") ? codec : codec + " in " + container;
    }
};

AvSource::AvSource(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
AvSource::~AvSource() = default;

std::unique_ptr<AvSource> AvSource::open(const char* path, std::string* why) {
    quiet();
    auto impl = std::make_unique<Impl>();
    struct stat st {};
    if (::stat(path, &st) != 0) {
        *why = std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = "not a regular file";
        return nullptr;
    }
    impl->hasfile = true;
    impl->device = st.st_dev;
    impl->inode = st.st_ino;
    std::FILE* raw = std::fopen(path, "rb");
    if (!raw) {
        *why = "cannot be read";
        return nullptr;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(raw, std::fclose);
    const ByteReader bytes = [&file](std::int64_t offset, void* buf, std::size_t n) {
        return fseeko(file.get(), off_t(offset), SEEK_SET) == 0 &&
               std::fread(buf, 1, n, file.get()) == n;
    };
    // "file:" so that no part of a name is taken for another protocol.
    if (!impl->open((std::string("file:") + path).c_str(), bytes, std::int64_t(st.st_size), why))
        return nullptr;
    return std::unique_ptr<AvSource>(new AvSource(std::move(impl)));
}

std::unique_ptr<AvSource> AvSource::openmemory(const unsigned char* data, std::size_t size,
                                               std::string* why) {
    quiet();
    auto impl = std::make_unique<Impl>();
    impl->memory = Memory{data, size, 0};
    constexpr int iosize = 4096;
    auto* buffer = static_cast<unsigned char*>(av_malloc(iosize));
    impl->io = buffer ? avio_alloc_context(buffer, iosize, 0, &impl->memory, memoryread, nullptr,
                                           memoryseek)
                      : nullptr;
    impl->fmt = impl->io ? avformat_alloc_context() : nullptr;
    if (!impl->fmt) {
        if (!impl->io) av_free(buffer);
        *why = "no memory";
        return nullptr;
    }
    impl->fmt->pb = impl->io;
    impl->fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    const ByteReader bytes = [data, size](std::int64_t offset, void* buf, std::size_t n) {
        if (offset < 0 || std::size_t(offset) > size || n > size - std::size_t(offset))
            return false;
        std::memcpy(buf, data + offset, n);
        return true;
    };
    if (!impl->open("", bytes, std::int64_t(size), why)) return nullptr;
    return std::unique_ptr<AvSource>(new AvSource(std::move(impl)));
}

int AvSource::rate() const { return d->rate; }
int AvSource::channels() const { return d->channels - d->extra; }
std::int64_t AvSource::frames() const { return d->length; }
std::uint32_t AvSource::mask() const { return d->mask; }
int AvSource::ambisonicorder() const { return d->order; }
int AvSource::nondiegetic() const { return d->extra; }
const std::string& AvSource::describe() const { return d->what; }
int AvSource::read(float* out, int count, float* headlocked) {
    return d->read(out, count, headlocked);
}
std::int64_t AvSource::position() const { return d->next; }
bool AvSource::failed() const { return d->failed; }

bool AvSource::seek(std::int64_t frame) {
    frame = std::clamp<std::int64_t>(frame, 0, d->length);
    if (frame == d->next) return true;
    // A little way on: decoded through rather than sought.
    if (frame > d->next && frame - d->next < d->rate / 2) {
        d->next = frame;
        return true;
    }
    const std::int64_t was = d->next;
    if (d->moveto(frame)) return true;
    d->moveto(was);
    return false;
}

bool AvSource::samefile(const char* path) const {
    struct stat st {};
    return d->hasfile && ::stat(path, &st) == 0 && st.st_dev == d->device && st.st_ino == d->inode;
}
