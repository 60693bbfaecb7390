// Export macro of the signature library: every exported function is a plain
// C function with default visibility (the build hides everything else).
#pragma once

#ifdef __cplusplus
#define MARSIBEL_API extern "C" __attribute__((visibility("default")))
#else
#define MARSIBEL_API __attribute__((visibility("default")))
#endif
