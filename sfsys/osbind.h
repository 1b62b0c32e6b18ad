// SFSYS's binding to the operating system: the shortcut service's start and end, and the check
// that a full name is legal on the volume that would hold it.
#pragma once

int oscominit();
void oscomexit();

// nullptr for a legal full name, else the reason as constant text.
const char* oscheckname(const char* name);

// Path buffers hold this many bytes with the terminator.
constexpr int osmaxpath = 4096;

// The target of the shortcut of a wanted file (name with ".lnk" appended, unless it ends so
// already): 1 with target filled (osmaxpath bytes), or 0.
int oslinktarget(const char* name, char* target);
// Reads a shortcut file: 0 or more on success, negative on failure; both buffers are emptied
// first. The window is accepted and not used.
int osresolvelink(void* window, const char* shortcut, char* target, char* description);
// 1 when the system reports a status for the path itself (a dangling link counts).
int osfileexists(const char* path);
// Writes "\n<caption>\n<system text>\n" to the standard output stream.
void osreporterror(const char* caption, int code);
