#pragma once

#include <QIcon>

// The program's icon (resource 128), drawn at 32x32 and 16x16.
QIcon kelvatonicon();
