#include "app/exporter.h"

#include "app/opener.h"
#include "app/progress.h"

#include <QFileInfo>

#include <fstream>

field::RenderKind exportkind(const field::ChainSetup& setup) {
    switch (setup.delivery) {
    case field::Delivery::headphones: return field::RenderKind::binaural;
    case field::Delivery::preset:
    case field::Delivery::square: return field::RenderKind::speakers;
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
    const QString name = prompts.savename(
        title, QFileInfo(QString::fromLocal8Bit(in.c_str())).absolutePath(), "WAVE files (*.wav)");
    if (name.isEmpty()) return;
    r.out = bytesfromname(name).toStdString();

    bool ok = false;
    std::string why;
    const bool cancelled = underprogress(window, title + "...", [&](const Progress& progress) {
        field::RenderResult result;
        session::Normalization n;
        ok = session::renderplanned(r, plan, nullptr, &result, &n, &why, progress);
    });
    if (!ok && !cancelled)
        prompts.message("Cannot export " + name + ": " + QString::fromStdString(why), caption);
}

void exportdecoder(Prompts& prompts, const field::AmbdecPreset& design) {
    std::string text, why;
    if (!field::ambdectext(design, &text, &why)) {
        prompts.message("Cannot save the decoder: " + QString::fromStdString(why), caption);
        return;
    }
    const QString name =
        prompts.savename("Save the designed decoder", {}, "AmbDec presets (*.ambdec)");
    if (name.isEmpty()) return;
    std::ofstream out(bytesfromname(name).toStdString(), std::ios::binary | std::ios::trunc);
    if (!(out << text) || !out.flush())
        prompts.message("Cannot save the decoder: cannot write " + name, caption);
}
