// Writes a small WAVE file, opens it through snd and reads it back as floats: 0 when all is well.
#include <sfsys/sfsys.h>
#include <snd/snd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // 44-byte header, two 16-bit mono samples: 16384 and -32768.
    const unsigned char wave[] = {'R',  'I',  'F', 'F', 40,   0,    0, 0, 'W',  'A',  'V',  'E',
                                  'f',  'm',  't', ' ', 16,   0,    0, 0, 1,    0,    1,    0,
                                  0x44, 0xAC, 0,   0,   0x88, 0x58, 1, 0, 2,    0,    16,   0,
                                  'd',  'a',  't', 'a', 4,    0,    0, 0, 0x00, 0x40, 0x00, 0x80};
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(wave, 1, sizeof wave, f) != sizeof wave || std::fclose(f) != 0) return 3;
    sfstartup("consumer");
    const int fd = sndopenfile(argv[1], 1, 0);
    if (fd < 0) {
        std::printf("open: %s\n", sferrstr());
        return 1;
    }
    SndProps props{};
    float samples[4] = {};
    const bool ok = sndreadheader(fd, &props) == 1 && props.samplerate == 44100 &&
                    sndreadfloats(samples, 4, fd, 0) == 2 &&
                    samples[0] == static_cast<float>(16384 / 32767.0) &&
                    samples[1] == static_cast<float>(-32768 / 32767.0);
    sndclosefile(fd);
    sffinish();
    std::printf("%s\n", ok ? "read back" : "wrong samples");
    return ok ? 0 : 1;
}
