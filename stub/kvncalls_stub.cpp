// Only the name of the record manager's entry, for linking tamsel where the
// stand-in is not built. It is never installed: at run time the site's own
// libkvncalls.so serves, found by the dynamic linker.
#include "replay/kvncall.h"

extern "C" int16_t KVNCALL(int16_t, void*, void*, uint16_t*, void*, int16_t, int16_t) { return 1; }
