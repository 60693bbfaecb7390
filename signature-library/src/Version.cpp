// The library's file version, read by the platform's version functions.
#include "platform/module.h"

LUMIDOR_MODULE_VERSION(1, 0, 0, 0, 0x0416)
