#include "app/opener.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

QString folderof(const QString& name) {
    const int slash = name.lastIndexOf('/');
    return slash > 0 ? name.left(slash) : QString("/");
}

QString droppedfile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return {};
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
    name = prompts.openname("Select Soundfile", *initialdir,
                            "WAVE/AIF/AMB files (*.wav,*.aif,*.aiff,*.amb,*.ambi) "
                            "(*.[wW][aA][vV] *.[aA][iI][fF] *.[aA][iI][fF][fF] *.[aA][mM][bB] "
                            "*.[aA][mM][bB][iI]);;"
                            "RF64/BW64/Wave64 files (*.[rR][fF]64 *.[bB][wW]64 *.[wW]64)");
    if (!name.isEmpty()) *initialdir = folderof(name);
    return name;
}

bool openfile(player::Player& player, const QString& name, bool ambix, Prompts& prompts) {
    using player::OpenFailure;
    const OpenFailure failure = player.open(QFile::encodeName(name).toStdString(), ambix);
    static const std::pair<OpenFailure, const char*> messages[] = {
        {OpenFailure::noheader, "Cannot read Soundfile header"},
        {OpenFailure::unsupported, "Unsupported file format"},
        {OpenFailure::nosize, "Cannot read Soundfile size"},
        {OpenFailure::nomemory, " No Memory!"}};
    if (failure == OpenFailure::unopenable)
        prompts.message("Cannot open Soundfile " + name, caption);
    for (auto [which, text] : messages)
        if (which == failure) prompts.message(text, caption);
    return failure == OpenFailure::none;
}
