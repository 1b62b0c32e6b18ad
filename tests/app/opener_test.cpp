// Open's steps: file names as the bytes they are, from the command line to the file system.
#include "app/opener.h"
#include "fixtures.h"
#include "qtmain.h"
#include "testwindow.h"

#include <gtest/gtest.h>

// Every name comes back as the same bytes, UTF-8 or not; UTF-8 reads as its characters.
// A name typed without its suffix gets the one its save dialog's filter shows.
TEST(FileNames, TheSuffixFollowsTheFilter) {
    EXPECT_EQ(filtersuffix("WAVE files (*.wav)"), "wav");
    EXPECT_EQ(filtersuffix("AmbDec presets (*.ambdec)"), "ambdec");
    EXPECT_EQ(filtersuffix("Layouts (*.json *.ambdec)"), "json");
    EXPECT_EQ(filtersuffix("All files (*)"), "");
}

TEST(FileNames, BytesRoundTripWhateverTheyAre) {
    const QByteArray names[] = {"plain.wav",
                                "caf\xe9"
                                ".amb", // Latin-1
                                "\xc3\xbc"
                                "ber \xe2\x99\xab.wav", // UTF-8: "über ♫.wav"
                                "\xf0\x9f\x8e\xa7.wav", // outside the BMP
                                "\xff\xfe\x80",         // never UTF-8
                                "a\xed\xa0\x80z",       // an encoded surrogate
                                "\xc0\xaf.wav",         // overlong
                                "trunc\xe2\x99"};       // cut short
    for (const QByteArray& b : names)
        EXPECT_EQ(bytesfromname(namefrombytes(b)), b) << b.toHex().toStdString();
    EXPECT_EQ(namefrombytes("\xc3\xbc"
                            "ber \xe2\x99\xab.wav"),
              QString::fromUtf8("über ♫.wav"));
    EXPECT_EQ(bytesfromname(QString::fromUtf8("über ♫.wav")), QByteArray("\xc3\xbc"
                                                                         "ber \xe2\x99\xab.wav"));
}

// A file whose name is Latin-1, named on the command line, opens.
TEST(FileNames, ANameThatIsNotUtf8OpensFromTheCommandLine) {
    fx::TempDir dir;
    const std::string path = dir.write("caf\xe9"
                                       ".amb",
                                       fx::simplewave(4, 16, 400, 48000));
    TestWindow d;
    d.cmdline = namefrombytes(QByteArray::fromStdString(path));
    d.start();
    EXPECT_TRUE(d.status().fileopen) << d.messages.join('|').toStdString();
    EXPECT_TRUE(d.messages.isEmpty()) << d.messages.join('|').toStdString();
}
