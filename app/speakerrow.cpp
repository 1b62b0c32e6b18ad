#include "app/speakerrow.h"

#include "app/dialogtemplate.h"
#include "field/ambdec.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>

SpeakerRow::SpeakerRow(QWidget* w, player::Player& p, Prompts& ask,
                       std::function<void(bool)> onchange)
    : window(w), player(p), prompts(ask), changed(std::move(onchange)) {
    title = new QLabel("Loudspeakers:", window);
    speakers = new QComboBox(window);
    speakers->setAccessibleName("Loudspeakers");
    title->setBuddy(speakers);
    list();
    QObject::connect(speakers, &QComboBox::activated, window, [this](int index) {
        const QString choice = speakers->itemData(index).toString();
        if (choice != "*other") {
            usepreset(choice);
            return;
        }
        const QString name = prompts.openname("Select AmbDec preset", folder,
                                              "AmbDec presets (*.ambdec);;All files (*)");
        if (name.isEmpty())
            list(); // cancelled: as it was
        else
            usepreset(name);
    });
    layout = new QLabel(window);
    layout->setProperty("kelvatonfield", true);
    layout->setAccessibleName("Speakers");
    showlayout();
}

void SpeakerRow::place(int y) {
    const QFont font = window->font();
    y += 2;
    title->setGeometry(dialogunits(font, 7, y + 2, 48, 8));
    speakers->setGeometry(dialogunits(font, 57, y, 90, 12));
    layout->setGeometry(dialogunits(font, 151, y + 2, 259, 8));
}

void SpeakerRow::list() {
    speakers->clear();
    speakers->addItem("Square", QString());
    for (const QString& p : recent) speakers->addItem(QFileInfo(p).fileName(), p);
    speakers->addItem("Other preset...", QString("*other"));
    const int at = speakers->findData(path);
    speakers->setCurrentIndex(at < 0 ? 0 : at);
    speakers->setToolTip(path);
}

// A preset that cannot decode the file opened (or the file it was chosen for) says why.
void SpeakerRow::sayproblem(const player::FileFacts& f) {
    if (!f.presetproblem.empty())
        prompts.message("Cannot load decoder: " + path + ": " +
                            QString::fromStdString(f.presetproblem),
                        caption);
}

void SpeakerRow::fileopened(const player::FileFacts& f) { sayproblem(f); }

bool SpeakerRow::usepreset(const QString& chosenpath) {
    std::string why;
    if (!player.usepreset(chosenpath.toStdString(), &why)) {
        prompts.message("Cannot load decoder: " + chosenpath + ": " + QString::fromStdString(why),
                        caption);
        list();
        return false;
    }
    path = chosenpath;
    if (!path.isEmpty()) {
        folder = QFileInfo(path).absolutePath();
        recent.removeAll(path);
        recent.prepend(path);
        while (recent.size() > 5) recent.removeLast();
        sayproblem(player.file());
    }
    if (remember) {
        QSettings settings;
        settings.setValue("ambdec/recent", recent);
        settings.setValue("ambdec/current", path);
    }
    list();
    showlayout();
    changed(!path.isEmpty());
    return true;
}

void SpeakerRow::showlayout() {
    const field::AmbdecPreset* preset = player.preset();
    if (!preset) {
        layout->setText("4 speakers on a square, first order");
        layout->setToolTip({});
        return;
    }
    QStringList parts, ports;
    for (std::size_t k = 0; k < preset->speakers.size(); ++k) {
        const field::AmbdecSpeaker& sp = preset->speakers[k];
        parts << QString("%1: %2\u00b0").arg(k + 1).arg(sp.azimuth) +
                     (sp.elevation != 0 ? QString("/%1\u00b0").arg(sp.elevation) : QString());
        ports << QString("channel %1: %2 (%3)")
                     .arg(k + 1)
                     .arg(QString::fromStdString(sp.id), QString::fromStdString(sp.port));
    }
    layout->setText(
        QString("%1 speakers, order %2: ").arg(preset->speakers.size()).arg(preset->order()) +
        parts.join(", "));
    layout->setToolTip(ports.join('\n'));
}
