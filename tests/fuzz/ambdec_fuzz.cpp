// Reads arbitrary bytes as an AmbDec preset; what reads is set up as a decoder for files of each
// order and convention and decodes a short block.
#include "field/ambdec.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    field::AmbdecPreset preset;
    std::string why;
    if (!field::parseambdec(text, &preset, &why)) return 0;
    for (int channels : {4, 9, 16}) {
        for (field::Layout layout : {field::Layout::fuma, field::Layout::ambix}) {
            field::AmbdecDecoder decoder;
            if (!decoder.configure(preset, channels, layout, 48000, &why)) continue;
            std::vector<float> in(std::size_t(channels) * 64, 0.5f);
            std::vector<float> out(std::size_t(decoder.feeds()) * 64);
            decoder.process(in.data(), 64, out.data());
        }
    }
    return 0;
}
