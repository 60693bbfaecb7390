/* A whole process that loads one library and, when a folder is given, binds
   the engine of that folder through the library's _LoadAdapter: what every
   program that calls the library pays before its first call. The exit status
   says how far it got (0 all, 1 not loaded, 2 no _LoadAdapter, 3 the engine
   not bound); with no argument it loads nothing. */
#include <dlfcn.h>
#include <stdint.h>

int main(int argc, char** argv) {
    if (argc < 2) return 0;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) return 1;
    if (argc < 3) return 0;
    int32_t (*loadAdapter)(const char*) = (int32_t(*)(const char*))dlsym(library, "_LoadAdapter");
    if (!loadAdapter) return 2;
    return loadAdapter(argv[2]) ? 0 : 3;
}
