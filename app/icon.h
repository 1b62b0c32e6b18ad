#pragma once

#include <QIcon>

class QPainter;

// The program's icon (resource 128), drawn at 32x32 and 16x16.
QIcon kelvatonicon();

// The drawing itself, on a square of the given size: the window's icon and the installed theme
// icons (SVG and PNG) all come from here.
void painticon(QPainter& p, qreal size);
