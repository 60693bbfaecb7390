/* A whole process that loads one library and, when a folder is given, binds
   the engine of that folder through the library's _LoadAdapter: what every
   program that calls the library pays before its first call. It writes the
   nanoseconds that loading (and binding) took to its standard output. The
   exit status says how far it got (0 all, 1 not loaded, 2 no _LoadAdapter,
   3 the engine not bound); with no argument it loads nothing. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

static long long Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char** argv) {
    const long long start = Now();
    int status = 0;
    if (argc >= 2) {
        void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            status = 1;
        } else if (argc >= 3) {
            int32_t (*loadAdapter)(const char*) = (int32_t(*)(const char*))dlsym(library, "_LoadAdapter");
            if (!loadAdapter) status = 2;
            else if (!loadAdapter(argv[2])) status = 3;
        }
    }
    printf("%lld\n", Now() - start);
    return status;
}
