/*
 * Lets the user pick the loudspeakers and describes the decoder in force. One string, path,
 * carries the choice: empty for the square, a preset file's path, or "layout:method:where" for a
 * designed decoder; the combo box's data and the recent list use the same form. Choices go through
 * usepreset, which asks the session first and changes path, the recent list and the settings only
 * once it has agreed. list then rebuilds the box from path, and showlayout puts into words the
 * preset the session holds.
 */
#include "app/speakerrow.h"

#include "session/settings.h"

#include "app/dialogtemplate.h"
#include "field/ambdec.h"
#include "field/design.h"

#include <algorithm>

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>

QString layoutchoice(const QString& method, const QString& where) {
    return "layout:" + method + ":" + where;
}

namespace {
// A layout choice's method and where; false for a preset's path.
bool layoutparts(const QString& choice, QString* method, QString* where) {
    if (!choice.startsWith("layout:")) return false;
    // The search starts after "layout:", 7 characters. Only the next colon splits, so one in a
    // file's path survives: "layout:epad:/a:b.json" gives "epad" and "/a:b.json".
    const int colon = choice.indexOf(':', 7);
    if (colon < 0) return false;
    *method = choice.mid(7, colon - 7);
    *where = choice.mid(colon + 1);
    return true;
}

// The file or name a choice reads from.
QString whereof(const QString& choice) {
    QString method, where;
    return layoutparts(choice, &method, &where) ? where : choice;
}

// A standard layout's name with the one users know it by: "0+5+0 (5.0)".
QString commonname(const QString& name) {
    static const std::pair<const char*, const char*> known[] = {
        {"0+2+0", "stereo"}, {"0+5+0", "5.0"},   {"2+5+0", "5.0.2"},
        {"4+5+0", "5.0.4"},  {"4+7+0", "7.0.4"}, {"9+10+3", "22.2 without its LFE"}};
    for (const auto& [bs, common] : known)
        if (name == bs) return name + " (" + common + ")";
    return name;
}

QString shownname(const QString& choice) {
    QString method, where;
    if (!layoutparts(choice, &method, &where)) return QFileInfo(choice).fileName();
    // A standard name passes through fileName unchanged, so "layout:epad:0+5+0" shows as "EPAD:
    // 0+5+0 (5.0)". Methods other than epad and sad, allrad-spread among them, show as AllRAD.
    const QString name = QFileInfo(where).fileName();
    return (method == "epad"  ? "EPAD: "
            : method == "sad" ? "SAD: "
                              : "AllRAD: ") +
           commonname(name.isEmpty() ? where : name);
}
} // namespace

SpeakerRow::SpeakerRow(QWidget* w, session::Session& p, Prompts& ask,
                       std::function<void(bool)> onchange)
    : window(w), core(p), prompts(ask), changed(std::move(onchange)) {
    title = new QLabel("Loudspeakers:", window);
    speakers = new QComboBox(window);
    speakers->setAccessibleName("Loudspeakers");
    title->setBuddy(speakers);
    list();
    // activated comes only from the user's choice, so list can set the index without starting this
    // again.
    QObject::connect(speakers, &QComboBox::activated, window, [this](int index) {
        const QString choice = speakers->itemData(index).toString();
        if (choice == "*layout") {
            const QString name =
                prompts.openname("Select a loudspeaker layout", folder,
                                 "Loudspeaker layouts (*.json *.ambdec);;All files (*)");
            // The box already shows the entry clicked; refilling it brings back the choice in
            // force.
            if (name.isEmpty())
                list();
            else
                usepreset(layoutchoice(QString::fromStdString(core.choices().design), name));
            return;
        }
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
    for (const QString& p : recent) speakers->addItem(shownname(p), p);
    speakers->addItem("Other preset...", QString("*other"));
    speakers->addItem("Design from a layout...", QString("*layout"));
    // These entries carry the design method now chosen in the session. One already among the
    // recent choices is left out, so that it does not stand twice.
    for (const std::string& name : field::standardlayouts()) {
        const QString choice = layoutchoice(QString::fromStdString(core.choices().design),
                                            QString::fromStdString(name));
        if (!recent.contains(choice))
            speakers->addItem("Design for " + commonname(QString::fromStdString(name)), choice);
    }
    // Entry 0 is the square: an empty path stands for it, and a path that no entry carries shows
    // it too.
    const int at = speakers->findData(path);
    speakers->setCurrentIndex(at < 0 ? 0 : at);
    speakers->setToolTip(path.isEmpty() ? QString("The loudspeakers Decode plays to: the square, "
                                                  "an AmbDec preset, or a decoder designed from "
                                                  "a layout")
                                        : path);
}

// A preset that cannot decode the file opened (or the file it was chosen for) says why.
void SpeakerRow::sayproblem(const session::FileFacts& f) {
    // The message names path, so usepreset stores the new choice before it calls this.
    if (!f.presetproblem.empty())
        prompts.message("Cannot load decoder: " + whereof(path) + ": " +
                            QString::fromStdString(f.presetproblem),
                        caption);
}

void SpeakerRow::fileopened(const session::FileFacts& f) {
    sayproblem(f);
    showlayout(); // a layout's decoder is designed again for each file's order
}

// Designs the current layout again with another method; a preset file or the square stays. The
// refill is needed either way, because the "Design for" entries carry the method. list reads it
// from the session's choices, which must hold the new method by then.
void SpeakerRow::redesign(const QString& method) {
    QString was, where;
    if (layoutparts(path, &was, &where) && was != method) usepreset(layoutchoice(method, where));
    list();
}

// Answers whether the session took the choice. On refusal path, the recent list and the settings
// keep their values, and list turns the box back.
bool SpeakerRow::usepreset(const QString& chosenpath) {
    std::string why;
    QString method, where;
    field::DesignOptions design;
    const bool designing = layoutparts(chosenpath, &method, &where);
    // Any other method designs as allrad; "allrad-spread" is allrad with the flag below set.
    design.method = method == "epad"  ? field::DesignMethod::epad
                    : method == "sad" ? field::DesignMethod::sad
                                      : field::DesignMethod::allrad;
    design.spreadimaginary = method == "allrad-spread";
    if (designing ? !core.uselayout(where.toStdString(), design, &why)
                  : !core.usepreset(chosenpath.toStdString(), &why)) {
        prompts.message("Cannot load decoder: " + whereof(chosenpath) + ": " +
                            QString::fromStdString(why),
                        caption);
        list();
        return false;
    }
    path = chosenpath;
    if (!path.isEmpty()) {
        // A standard name such as "0+5+0" lies in no folder: absolutePath would give the current
        // one and send the next dialog there.
        if (!designing || QFileInfo(where).isFile())
            folder = QFileInfo(designing ? where : path).absolutePath();
        // Newest first, without duplicates, five at most: choosing the third again moves it to the
        // front, and a sixth pushes out the oldest.
        recent.removeAll(path);
        recent.prepend(path);
        while (recent.size() > 5) recent.removeLast();
        sayproblem(core.file());
    }
    // An empty path is stored as well, so going back to the square is remembered.
    if (remember) {
        std::vector<std::string> names;
        for (const QString& r : recent) names.push_back(r.toLocal8Bit().toStdString());
        session::rememberrecent(names);
        session::remember("ambdec", path.toLocal8Bit().toStdString());
    }
    list();
    showlayout();
    changed(!path.isEmpty());
    return true;
}

void SpeakerRow::showlayout() {
    const field::AmbdecPreset* preset = core.preset();
    if (!preset) {
        layout->setText("4 speakers on a square, first order");
        layout->setToolTip({});
        return;
    }
    QStringList parts, ports;
    for (std::size_t k = 0; k < preset->speakers.size(); ++k) {
        const field::AmbdecSpeaker& sp = preset->speakers[k];
        // Elevation is said only when it is not 0: "1: 45°", but "5: 0°/30°".
        parts << QString("%1: %2\u00b0").arg(k + 1).arg(sp.azimuth) +
                     (sp.elevation != 0 ? QString("/%1\u00b0").arg(sp.elevation) : QString());
        // The id and port go in with one call, so a "%3" inside an id is not taken for a
        // placeholder.
        ports << QString("channel %1: %2 (%3)")
                     .arg(k + 1)
                     .arg(QString::fromStdString(sp.id), QString::fromStdString(sp.port));
    }
    const field::DecoderDesign* design = core.design();
    QString tip = ports.join('\n'), how;
    if (design) {
        // What the design achieves, in words a screen reader reads with the field.
        const field::DecoderQuality q = field::decoderquality(*preset);
        // These lines serve twice: joined with semicolons for a screen reader, and one to a line
        // above the ports in the tooltip.
        QStringList said{
            QString::fromStdString(field::qualitytext(q.upper, "above the horizon")),
            QString::fromStdString(field::qualitytext(q.whole, "over the whole sphere"))};
        for (const std::string& w : design->warnings) said << QString::fromStdString(w);
        for (const std::string& n : design->notes) said << "note: " + QString::fromStdString(n);
        layout->setAccessibleDescription(said.join("; "));
        tip = said.join('\n') + "\n" + tip;
        how = " (" + QString::fromStdString(preset->description).section(' ', 0, 0) + ")";
    } else {
        layout->setAccessibleDescription({});
    }
    // What the room asks beside the speakers, when it asks anything.
    QStringList room;
    if (preset->nfc && preset->nfeff == "input") {
        // A distance above 0 in the preset stands. Otherwise the farthest speaker's is used: with
        // speakers at 1.5, 2 and 1.8 m the text says 2.00 m. The test of nfcdistance keeps the
        // search going once at is above 0.
        double at = preset->nfcdistance;
        for (const field::AmbdecSpeaker& sp : preset->speakers)
            if (at <= 0 || preset->nfcdistance <= 0) at = std::max(at, sp.distance);
        room << QString("NFC on, at %1 m").arg(at, 0, 'f', 2);
    } else if (preset->nfc && preset->nfeff == "output") {
        room << "NFC on, at each speaker's distance";
    }
    int subs = 0;
    for (const field::AmbdecSpeaker& sp : preset->speakers) subs += field::issubwoofer(sp.id);
    // Said only when a crossover is set and some speakers, but not all, are subwoofers: one among
    // six, at 80, gives "crossover to 1 subwoofer at 80 Hz".
    if (preset->subcrossover > 0 && subs > 0 && subs < int(preset->speakers.size()))
        room << QString("crossover to %1 subwoofer%2 at %3 Hz")
                    .arg(subs)
                    .arg(subs == 1 ? "" : "s")
                    .arg(preset->subcrossover);
    layout->setText(QString("%1 speakers, order %2%3: ")
                        .arg(preset->speakers.size())
                        .arg(preset->order())
                        .arg(how) +
                    parts.join(", ") + (room.isEmpty() ? QString() : "; " + room.join("; ")));
    layout->setToolTip(tip);
}
