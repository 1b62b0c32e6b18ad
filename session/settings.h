// The choices the window remembers between starts, read and written here alone, under the keys
// their table gives.
#pragma once

#include "session/choices.h"

#include <string>
#include <vector>

namespace session {

// The remembered value of the choice named (its table line has a key); empty when none.
std::string remembered(const char* choice);
int rememberedport(int otherwise); // the head tracker's port
void remember(const char* choice, const std::string& value);
void remember(const char* choice, int value);
void remember(const char* choice, double value);
void forget(const char* choice);
// The choices given on the command line, with what was remembered for those not given.
void withremembered(Choices* choices, const std::vector<std::string>& given);
// Where a file was left (seconds; 0 when it never was), for resuming it.
double rememberedplace(const std::string& path);
void rememberplace(const std::string& path, double seconds);
// The loudspeaker presets used lately, newest first.
std::vector<std::string> recentpresets();
void rememberrecent(const std::vector<std::string>& recent);

} // namespace session
