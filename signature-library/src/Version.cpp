// The library's file version, read by the platform's version functions.
extern "C" __attribute__((visibility("default"))) const char lumidor_module_version[] = "1.0.0.0";
