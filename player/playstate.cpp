#include "player/playstate.h"

std::atomic<std::int32_t> playing{0};
