// "Export..." of the right-click menu: the open B-format file written whole as Play would deliver
// it now (for headphones, to the speakers, or turned as ambiX, normalised as Play would be),
// through the same chain, as a job under a modal progress; Cancel removes the partial file.
#pragma once

#include "app/row.h"
#include "field/render.h"
#include "session/plan.h"

#include <QString>

class QWidget;

// The kind an export of this setup writes, and the title its dialogs show.
field::RenderKind exportkind(const field::ChainSetup& setup);
QString exporttitle(field::RenderKind kind);

// Asks where, then writes as the plan delivers (a normalised plan measured first). Says a failure
// in a message box; a cancel quietly.
void exportfile(QWidget* window, Prompts& prompts, const std::string& in,
                const session::Plan& plan);

// "Save the designed decoder...": a layout's design as an AmbDec preset; asks where, says a
// failure (the format holds third order at most).
void exportdecoder(Prompts& prompts, const field::AmbdecPreset& design);
