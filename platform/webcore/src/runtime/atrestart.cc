// The core's default restart-callback registration. A program that defines
// its own INTbrontal_atrestart (the launcher) interposes this one.
#include "kxapi.h"

extern "C" KX_EXPORT void INTbrontal_atrestart(void (*)(void*), void*) {}
