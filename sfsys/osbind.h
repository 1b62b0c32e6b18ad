// SFSYS's binding to the operating system: the shortcut service's start and end, and the check
// that a full name is legal on the volume that would hold it.
#pragma once

int oscominit();
void oscomexit();

// nullptr for a legal full name, else the reason as constant text.
const char* oscheckname(const char* name);
