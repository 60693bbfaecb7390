// The library's shared string: a NUL-terminated UTF-8 text in its own block
// of the C heap, handed to the caller, who releases it with free(). All
// modules of the system share the C library's heap.
#pragma once

typedef char* SharedString;
