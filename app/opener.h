// Open's steps: which name (the command line's the first time, a dropped file's, or the user's
// choice), and opening it in the player with the message for each refusal.
#pragma once

#include "app/row.h"

#include <QStringList>

class QMimeData;

// The name to open, empty when there is none: the command line's (then cleared) or the user's
// choice in the file dialog, which starts in initialdir (then where that name lies).
QString choosename(QString* cmdline, QString* initialdir, Prompts& prompts);
// The file dialog's filter of the soundfiles the player opens.
extern const char* const soundfilefilter;
// The first local file of a drag, or nothing.
QString droppedfile(const QMimeData* data);
// Every local file of a drag, each folder's soundfiles in its place.
QStringList droppedfiles(const QMimeData* data);
// A folder's soundfiles in name order; a file: itself.
QStringList soundfilesin(const QString& name);
// The folder a chosen or dropped name lies in, where the next file dialog starts.
QString folderof(const QString& name);
// The suffix a save dialog adds to a name typed without one: the first of its filter's patterns
// ("AmbDec presets (*.ambdec)" gives "ambdec"); empty when the filter names none.
QString filtersuffix(const QString& filter);
// A file name's bytes as text and back, whatever they are: bytes that are not UTF-8 stand for
// themselves as U+DC80..U+DCFF (as Python keeps file names), so that no name is lost on the way
// from the command line to the file system.
QString namefrombytes(const QByteArray& bytes);
QByteArray bytesfromname(const QString& name);
// Opens the file in the session, saying why when it cannot; false then. With a convention taken,
// the open file (of this name) again, read in it.
bool openfile(session::Session& core, const QString& name, Prompts& prompts,
              const field::Convention* taken = nullptr);
