// A record manager that does nothing and accepts everything: with it, a roll
// forward measures the program's own cost per entry.
#include "replay/kvncall.h"

extern "C" int16_t KVNCALL(int16_t, void*, void*, uint16_t*, void*, int16_t, int16_t) { return 0; }
