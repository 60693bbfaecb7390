/* The shared library is its archive taken whole; this unit only gives the
   linker a source to build it from. */
