// "Export..." of the right-click menu: the open B-format file written whole as Play would deliver
// it now (for headphones, to the speakers, or turned as ambiX), through the same chain. It runs on
// the window thread under a modal progress dialog, so the soundfile library's table of files is
// never changed from two threads and nothing else can start meanwhile; Cancel removes the
// partial file.
#pragma once

#include "app/row.h"
#include "field/render.h"

#include <QString>

class QWidget;

// The kind an export of this setup writes, and the title its dialogs show.
field::RenderKind exportkind(const field::ChainSetup& setup);
QString exporttitle(field::RenderKind kind);

// Asks where, then writes. Says a failure in a message box; a cancel quietly.
void exportfile(QWidget* window, Prompts& prompts, const std::string& in,
                const field::ChainSetup& setup);

// "Save the designed decoder...": a layout's design as an AmbDec preset; asks where, says a
// failure (the format holds third order at most).
void exportdecoder(Prompts& prompts, const field::AmbdecPreset& design);
