// The engine's file version, read by the platform's version functions.
#include "platform/module.h"

LUMIDOR_MODULE_VERSION(1, 0, 0, 1, 0x0416)
