#include "session/settings.h"

#include <QByteArray>
#include <QHash>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cstring>

namespace session {

namespace {
// An unknown choice and one with an empty key both give an empty string, which callers test before
// they touch the settings.
QString keyof(const char* choice) {
    const ChoiceInfo* info = choiceinfo(choice);
    return info && *info->key ? QString::fromUtf8(info->key) : QString();
}
// Names are bytes; the settings file keeps text, as it always has.
QString text(const std::string& bytes) { return QString::fromLocal8Bit(bytes); }
std::string bytes(const QString& text) { return text.toLocal8Bit().toStdString(); }
} // namespace

std::string remembered(const char* choice) {
    const QString key = keyof(choice);
    return key.isEmpty() ? std::string() : bytes(QSettings().value(key).toString());
}

// The fallback serves only when nothing is stored: stored text that is no number gives 0.
int rememberedport(int otherwise) { return QSettings().value(keyof("oscport"), otherwise).toInt(); }

void remember(const char* choice, const std::string& value) {
    const QString key = keyof(choice);
    if (!key.isEmpty()) QSettings().setValue(key, text(value));
}

void remember(const char* choice, int value) {
    const QString key = keyof(choice);
    if (!key.isEmpty()) QSettings().setValue(key, value);
}

void remember(const char* choice, double value) {
    const QString key = keyof(choice);
    if (!key.isEmpty()) QSettings().setValue(key, value);
}

void forget(const char* choice) {
    const QString key = keyof(choice);
    if (!key.isEmpty()) QSettings().remove(key);
}

void withremembered(Choices* c, const std::vector<std::string>& given) {
    auto was = [&given](const char* word) {
        return *word && std::find(given.begin(), given.end(), std::string(word)) != given.end();
    };
    const QSettings settings;
    for (const ChoiceInfo& info : choicetable()) {
        // A choice given on the command line is the one taken; loudspeakers designed from a
        // layout are chosen as much as a preset is.
        if (!*info.key || was(info.word) ||
            (std::strcmp(info.name, "ambdec") == 0 && was("--layout")))
            continue;
        const QVariant v = settings.value(QString::fromUtf8(info.key));
        // A value that does not do (a volume edited out of range) leaves the default.
        if (v.isValid()) takeremembered(c, info, bytes(v.toString()));
    }
}

namespace {
// A file's place is kept under a key made from its name (which may hold any byte), with the name
// beside it to tell two names of one key apart.
QString placekey(const std::string& path) {
    // A hash of 255 gives "places/ff". Names with the same hash share one entry, so the later
    // write replaces the earlier.
    return "places/" + QString::number(qHash(QByteArray::fromStdString(path)), 16);
}
} // namespace

double rememberedplace(const std::string& path) {
    const QStringList kept = QSettings().value(placekey(path)).toStringList();
    // Nothing stored gives an empty list, and another file's entry fails the name test: both start
    // from 0.
    if (kept.size() != 2 || bytes(kept[0]) != path) return 0;
    bool ok = false;
    const double seconds = kept[1].toDouble(&ok);
    return ok && seconds > 0 ? seconds : 0;
}

void rememberplace(const std::string& path, double seconds) {
    // Three decimals keep milliseconds: 12.34567 is stored as "12.346".
    QSettings().setValue(placekey(path), QStringList{text(path), QString::number(seconds, 'f', 3)});
}

std::vector<std::string> recentpresets() {
    std::vector<std::string> out;
    for (const QString& s : QSettings().value("ambdec/recent").toStringList())
        out.push_back(bytes(s));
    return out;
}

// Replaces the whole list in the order given; duplicates and length are left to the caller.
void rememberrecent(const std::vector<std::string>& recent) {
    QStringList list;
    for (const std::string& s : recent) list << text(s);
    QSettings().setValue("ambdec/recent", list);
}

} // namespace session
