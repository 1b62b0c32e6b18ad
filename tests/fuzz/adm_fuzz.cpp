// Reads arbitrary bytes as a file's ADM metadata: as its axml beside a chna of four tracks, and
// (after a first byte 'C') as its chna with no axml; what reads moves a frame into ambiX.
#include "field/adm.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {
// chna of tracks AT_00041001_01.. in pack AP_00041001.
std::string fourtracks() {
    std::string b = std::string("\x04\0\x04\0", 4);
    for (int i = 0; i < 4; ++i) {
        b += char(i + 1), b += '\0';
        b += "ATU_0000000" + std::to_string(i + 1);
        b += "AT_0004100" + std::to_string(i + 1) + "_01";
        b += std::string("AP_00041001") + '\0';
    }
    return b;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    static const std::string chna = fourtracks();
    field::AdmHoa hoa;
    std::string why;
    bool read = size > 0 && data[0] == 'C' ? field::admhoa(input.substr(1), "", 16, &hoa, &why)
                                           : field::admhoa(chna, input, 4, &hoa, &why);
    if (read) {
        std::vector<float> frame(hoa.acn.size(), 0.5f);
        field::admtoambix(hoa, frame.data(), 1);
    }
    return 0;
}
