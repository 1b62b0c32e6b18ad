// The fuzzers' seed corpus: small soundfiles of every family and most chunk kinds, built with the
// tests' fixture writer.
#pragma once

#include "fixtures.h"
#include "longfiles.h"

#include <string>
#include <utility>
#include <vector>

// An RF64 or BW64 file with a ds64 table naming its axml chunk, whose own size says 0xFFFFFFFF.
inline fx::Bytes rf64seed(const char* form, const fx::Bytes& extra) {
    using namespace fx;
    // Two channels of 32-bit float make 8 bytes a frame, so the 32 data bytes are the 4 frames
    // that fact and ds64 state. The body is built first because ds64, which precedes it, needs its
    // size.
    Bytes body = chunk("fmt ", fmtbody(3, 2, 48000, 32));
    body.add(chunk("fact", Bytes().le32(4))).add(extra);
    body.tag("data").le32(0xFFFFFFFF).add(pattern(32));
    body.tag("axml").le32(0xFFFFFFFF).text("<a/>");
    Bytes b;
    // The 40 bytes of ds64 are three 64-bit numbers (24), the table's entry count (4) and one
    // entry of tag and 64-bit size (12).
    b.tag(form).le32(0xFFFFFFFF).tag("WAVE").tag("ds64").le32(40);
    // The form's size leaves out its first 8 bytes: 12 of form header, 48 of ds64 with its chunk
    // header, and the body, less 8.
    b.le64(12 + 48 + body.size() - 8).le64(32).le64(4).le32(1).tag("axml").le64(4);
    return b.add(body);
}

inline std::vector<std::pair<std::string, fx::Bytes>> fuzzseeds() {
    using namespace fx;
    // The label's body is 7 bytes, an odd size that RIFF pads. The note has the tag sfif where a
    // cue point's number would stand.
    Bytes adtl = Bytes()
                     .tag("adtl")
                     .add(chunk("labl", Bytes().le32(1).text("odd")))
                     .add(chunk("note", Bytes().tag("sfif").text("DATE\n00000000\n")));
    // Sample data is sized in whole frames: 20-bit samples take 3 bytes, so the 6 mono frames of
    // pcm20.aif are 18 bytes; ext24in32.wav keeps 24 valid bits in 4-byte containers, so 16 bytes
    // are 2 stereo frames.
    return {
        {"pcm16.wav", simplewave(2, 16, 64)},
        {"pcm8.wav", simplewave(1, 8, 33)},
        {"float.wav", riff({chunk("fmt ", fmtbody(3, 2, 48000, 32)), chunk("fact", Bytes().le32(4)),
                            chunk("PEAK", peakbody(1, 9, {{0.5f, 1}, {0.25f, 2}})),
                            chunk("data", pattern(32))})},
        {"bformat.amb",
         riff({chunk("fmt ", fmtextbody(4, 48000, 24, 24, 0, guid_bpcm)), chunk("LIST", adtl),
               chunk("cue ", Bytes().le32(1).zeros(24)),
               chunk("LIST", Bytes().tag("INFO").add(chunk("INAM", Bytes().text("x")))),
               chunk("data", pattern(48))})},
        {"pcm16.aif", form("AIFF", {chunkbe("COMM", commbody(2, 8, 16, 44100)),
                                    chunkbe("PEAK", Bytes().be32(1).be32(5).zeros(16)),
                                    ssnd(pattern(32)), chunkbe("COMT", pattern(9))})},
        {"float.aifc",
         form("AIFC", {fver(), chunkbe("COMM", commc(2, 4, 32, 48000, "fl32")),
                       chunkbe("APPL", Bytes().tag("sfif").text("DATE\n00000000\n\n\n")),
                       ssnd(pattern(32), 4, 8)})},
        {"ext24in32.wav", riff({chunk("fmt ", fmtextbody(2, 44100, 32, 24, 3, guid_pcm)),
                                chunk("junk", pattern(7)), chunk("data", pattern(16))})},
        {"pcm20.aif", form("AIFF", {chunkbe("COMM", commbody(1, 6, 20, 8000)), ssnd(pattern(18))})},
        {"rf64.wav", rf64seed("RF64", chunk("JUNK", Bytes().zeros(28)))},
        {"bw64.wav", rf64seed("BW64", chunk("chna", Bytes().le16(1).le16(1).zeros(40)))},
        {"wave64.w64", w64guid("riff")
                           .le64(168)
                           .add(w64guid("wave"))
                           .add(w64chunk("fmt ", fmtextbody(4, 48000, 16, 16, 0, guid_bpcm)))
                           .add(w64chunk("fact", Bytes().le32(4)))
                           .add(w64chunk("data", pattern(32)))
                           .add(w64chunk("axml", Bytes().text("<a/>")))},
    };
}
