#include "session/settings.h"

#include <QSettings>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace session {

namespace {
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

int rememberedport(int otherwise) { return QSettings().value(keyof("oscport"), otherwise).toInt(); }

void remember(const char* choice, const std::string& value) {
    const QString key = keyof(choice);
    if (!key.isEmpty()) QSettings().setValue(key, text(value));
}

void remember(const char* choice, int value) {
    const QString key = keyof(choice);
    if (!key.isEmpty()) QSettings().setValue(key, value);
}

void forget(const char* choice) {
    const QString key = keyof(choice);
    if (!key.isEmpty()) QSettings().remove(key);
}

void withremembered(Choices* c, const std::vector<std::string>& given) {
    auto was = [&given](const char* word) {
        return std::find(given.begin(), given.end(), std::string(word)) != given.end();
    };
    if (!was("--device")) c->device = remembered("device");
    if (!was("--headphone-eq")) c->headphoneeq = remembered("headphoneeq");
    if (!was("--osc")) c->oscport = rememberedport(0);
    if (!was("--ambdec") && !was("--layout")) c->ambdec = remembered("ambdec");
}

std::vector<std::string> recentpresets() {
    std::vector<std::string> out;
    for (const QString& s : QSettings().value("ambdec/recent").toStringList())
        out.push_back(bytes(s));
    return out;
}

void rememberrecent(const std::vector<std::string>& recent) {
    QStringList list;
    for (const std::string& s : recent) list << text(s);
    QSettings().setValue("ambdec/recent", list);
}

} // namespace session
