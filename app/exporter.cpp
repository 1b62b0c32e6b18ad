/*
 * Saves either the open sound as a WAVE file or a designed decoder as preset text. For a sound,
 * the plan's delivery decides the render kind, the kind decides the title, and the render runs
 * under a progress once a name is chosen. Its outcome comes back through local variables, from
 * which a failure or a summary is told. An empty name ends either export without a word.
 */
#include "app/exporter.h"

#include "app/formattext.h"
#include "app/opener.h"
#include "app/progress.h"

#include <QFileInfo>

#include <fstream>

field::RenderKind exportkind(const field::ChainSetup& setup) {
    switch (setup.delivery) {
    case field::Delivery::headphones: return field::RenderKind::binaural;
    case field::Delivery::preset:
    case field::Delivery::square: return field::RenderKind::speakers;
    // Leaves the switch for the return below, so ambiX is also the answer for a delivery not
    // listed here.
    case field::Delivery::plain: break;
    }
    return field::RenderKind::ambix;
}

QString exporttitle(field::RenderKind kind) {
    switch (kind) {
    case field::RenderKind::binaural: return "Export for headphones";
    case field::RenderKind::speakers: return "Export the speaker feeds";
    case field::RenderKind::ambix: break;
    }
    return "Export as ambiX";
}

void exportfile(QWidget* window, Prompts& prompts, const std::string& in,
                const session::Plan& plan) {
    field::RenderRequest r;
    r.in = in;
    r.kind = exportkind(plan.setup);
    r.setup = plan.setup;
    const QString title = exporttitle(r.kind);
    // The dialog starts in the folder of the file being exported.
    const QString name = prompts.savename(
        title, QFileInfo(QString::fromLocal8Bit(in.c_str())).absolutePath(), "WAVE files (*.wav)");
    if (name.isEmpty()) return;
    r.out = bytesfromname(name).toStdString();

    bool ok = false;
    std::string why;
    field::RenderResult result;
    const bool cancelled = underprogress(window, title + "...", [&](const Progress& progress) {
        session::Normalization n;
        ok = session::renderplanned(r, plan, nullptr, &result, &n, &why, progress);
    });
    // A cancel is not reported as a failure. The summary below needs a positive rate, because the
    // length is frames divided by rate: 480000 frames at 48000 Hz are 10 s. Its megabytes are
    // millions of bytes, read from the finished file.
    if (!ok && !cancelled)
        prompts.message("Cannot export " + name + ": " + QString::fromStdString(why), caption);
    // Where it went and what it is: an export that ends without a word leaves the user looking.
    if (ok && !cancelled && plan.setup.rate > 0)
        prompts.message(QString("Exported %1: %2 channels at %3 Hz, %4 s, %5 MB")
                            .arg(name)
                            .arg(result.channels)
                            .arg(plan.setup.rate)
                            .arg(lengthtext(double(result.frames) / plan.setup.rate))
                            .arg(QString::number(double(QFileInfo(name).size()) / 1e6, 'f', 1)),
                        caption);
}

void exportdecoder(Prompts& prompts, const field::AmbdecPreset& design) {
    std::string text, why;
    // Converted before asking for a name, so nobody picks a place for a decoder that the format
    // cannot hold.
    if (!field::ambdectext(design, &text, &why)) {
        prompts.message("Cannot save the decoder: " + QString::fromStdString(why), caption);
        return;
    }
    const QString name =
        prompts.savename("Save the designed decoder", {}, "AmbDec presets (*.ambdec)");
    if (name.isEmpty()) return;
    std::ofstream out(bytesfromname(name).toStdString(), std::ios::binary | std::ios::trunc);
    // The flush is part of the test because buffered text can fail as late as that.
    if (!(out << text) || !out.flush())
        prompts.message("Cannot save the decoder: cannot write " + name, caption);
}
