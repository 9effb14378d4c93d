// The Core Audio interface ids and property keys, defined once for every
// program that links the lab's endpoints (the import libraries lack most).
#include <windows.h>
#include <initguid.h>

#include "sim/endpoints/core_audio.h"
