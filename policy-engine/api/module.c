/* The engine's shared library is made of the objects of pelorin_core; this
   unit only gives the link a source of its own. */
