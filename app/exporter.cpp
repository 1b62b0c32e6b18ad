#include "app/exporter.h"

#include "app/opener.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProgressDialog>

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
                const field::ChainSetup& setup) {
    field::RenderRequest r;
    r.in = in;
    r.kind = exportkind(setup);
    r.setup = setup;
    const QString title = exporttitle(r.kind);
    const QString name = prompts.savename(
        title, QFileInfo(QString::fromLocal8Bit(in.c_str())).absolutePath(), "WAVE files (*.wav)");
    if (name.isEmpty()) return;
    r.out = bytesfromname(name).toStdString();

    QProgressDialog progress(title + "...", "Cancel", 0, 100, window);
    progress.setWindowTitle(caption);
    // Nothing else of the window may run meanwhile: not Open, not Play, not a measurement.
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setValue(0);
    progress.show(); // at once, however short the export
    QElapsedTimer since;
    bool first = true;
    since.start();
    field::RenderResult result;
    std::string why;
    const bool ok = field::renderfile(r, &result, &why, [&](double done) {
        // A block takes a millisecond or so: the window hears its clicks often enough, the
        // first time at once.
        if (first || since.elapsed() >= 30) {
            first = false;
            progress.setValue(int(done * 100));
            QCoreApplication::processEvents();
            since.restart();
        }
        return !progress.wasCanceled();
    });
    // Closing the progress counts as cancelling it: asked first.
    const bool cancelled = progress.wasCanceled();
    progress.close();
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
