/*
 * Turns a command line word, a drag or a file dialog's answer into a name, and opens that name in
 * the session. Names travel as QString, and openfile turns them back to bytes just before the
 * session sees them, so the two conversions must undo each other exactly. choosename changes the
 * caller's command line and folder through its pointers: the word is used once, and the next call
 * goes to the dialog.
 */
#include "app/opener.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

// Decodes strictly, one code point at a time: C3 A9 gives U+00E9, while a lone E9 gives U+DCE9.
// After a bad byte it moves on by one byte only, so a good sequence right behind it is still read.
QString namefrombytes(const QByteArray& bytes) {
    QString out;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = b[i];
        // The length of a well-formed sequence starting here, and its smallest code point.
        const int len = c < 0x80             ? 1
                        : (c & 0xE0) == 0xC0 ? 2
                        : (c & 0xF0) == 0xE0 ? 3
                        : (c & 0xF8) == 0xF0 ? 4
                                             : 0;
        char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            ok = (b[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        // Indexed by len. Overlong forms are refused because they would come back shorter: C0 AF
        // decodes to 0x2F, below 0x80, so both bytes are kept as they stand. Encoded surrogates
        // are refused too, or ED B2 80 would become U+DC80 and come back as the single byte 80.
        static const char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && cp >= least[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (ok) {
            out += QString::fromUcs4(&cp, 1);
            i += len;
        } else {
            out += QChar(char16_t(0xDC00 + c));
            ++i;
        }
    }
    return out;
}

QByteArray bytesfromname(const QString& name) {
    QByteArray out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name[i].unicode();
        if (u >= 0xDC80 && u <= 0xDCFF) { // a byte that was not UTF-8
            out += char(u - 0xDC00);
            continue;
        }
        char32_t cp = u;
        // A pair is taken whole here, so the second half of U+1F480 (D83D DC80) is not mistaken
        // for a kept byte 80.
        if (QChar::isHighSurrogate(u) && i + 1 < name.size() && name[i + 1].isLowSurrogate())
            cp = QChar::surrogateToUcs4(u, name[++i].unicode());
        out += QString::fromUcs4(&cp, 1).toUtf8();
    }
    return out;
}

QString filtersuffix(const QString& filter) {
    const qsizetype at = filter.indexOf("*.");
    if (at < 0) return {};
    // Stops at the first character that is no letter or digit, so "*.*" gives an empty suffix.
    qsizetype end = at + 2;
    while (end < filter.size() && filter[end].isLetterOrNumber()) ++end;
    return filter.mid(at + 2, end - at - 2);
}

QString folderof(const QString& name) {
    const int slash = name.lastIndexOf('/');
    // A slash at 0 ("/a.wav") and no slash at all both give the root, never an empty folder.
    return slash > 0 ? name.left(slash) : QString("/");
}

QString droppedfile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return {};
}

const char* const soundfilefilter =
    "WAVE/AIF/AMB files (*.wav,*.aif,*.aiff,*.amb,*.ambi) "
    "(*.[wW][aA][vV] *.[aA][iI][fF] *.[aA][iI][fF][fF] *.[aA][mM][bB] "
    "*.[aA][mM][bB][iI]);;"
    "RF64/BW64/Wave64 files (*.[rR][fF]64 *.[bB][wW]64 *.[wW]64);;"
    "FLAC/Ogg/Opus files (*.[fF][lL][aA][cC] *.[oO][gG][gG] *.[oO][gG][aA] *.[oO][pP][uU][sS]);;"
    "MP4/MOV/WebM/Matroska files (*.[mM][pP]4 *.[mM]4[aA] *.[mM]4[vV] *.[mM][oO][vV] "
    "*.[wW][eE][bB][mM] *.[mM][kK][vV] *.[mM][kK][aA])";

QStringList droppedfiles(const QMimeData* data) {
    QStringList names;
    if (data && data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) names << soundfilesin(url.toLocalFile());
    return names;
}

// A path that is not a folder comes back unchecked, even one that does not exist; an empty folder
// gives an empty list.
QStringList soundfilesin(const QString& name) {
    if (!QFileInfo(name).isDir()) return {name};
    QDir folder(name);
    folder.setNameFilters({"*.wav",  "*.aif", "*.aiff", "*.aifc", "*.amb", "*.ambi", "*.rf64",
                           "*.bw64", "*.w64", "*.flac", "*.ogg",  "*.oga", "*.opus", "*.mp4",
                           "*.m4a",  "*.m4v", "*.mov",  "*.webm", "*.mkv", "*.mka"});
    // Files only: subfolders are not entered. Without QDir::CaseSensitive the name filters above
    // match .WAV as well.
    folder.setFilter(QDir::Files | QDir::Readable);
    folder.setSorting(QDir::Name | QDir::IgnoreCase);
    QStringList names;
    for (const QString& f : folder.entryList()) names << folder.filePath(f);
    return names;
}

QString choosename(QString* cmdline, QString* initialdir, Prompts& prompts) {
    QString name;
    if (!cmdline->isEmpty()) {
        name = *cmdline;
        if (name.startsWith('"'))
            name = name.size() >= 2 ? name.mid(1, name.size() - 2) : QString();
        // The folder of the named file; a name without any folder starts in the current one.
        *initialdir = QFileInfo(name).absolutePath();
        cmdline->clear();
        return name;
    }
    name = prompts.openname("Select Soundfile", *initialdir, soundfilefilter);
    // A cancelled dialog leaves the folder as it was.
    if (!name.isEmpty()) *initialdir = folderof(name);
    return name;
}

bool openfile(session::Session& core, const QString& name, Prompts& prompts,
              const field::Convention* taken) {
    // With taken, name serves only the message. Otherwise the bytes are passed, since toStdString
    // could not give back those that were not UTF-8.
    const session::OpenFailure failure =
        taken ? core.takeconvention(*taken) : core.open(bytesfromname(name).toStdString());
    if (failure != session::OpenFailure::none)
        prompts.explain(
            QString::fromLocal8Bit(session::openfailuretext(failure, "").c_str()) +
                (failure == session::OpenFailure::unopenable ? name : QString()),
            caption,
            QString::fromLocal8Bit(
                session::openfailurewhy(failure, bytesfromname(name).toStdString(), core.failure())
                    .c_str()));
    return failure == session::OpenFailure::none;
}
