// standin_export_identity.cpp - the one symbol that tells the stand-in library from the vendor's:
// the program names the library it loaded by whether the symbol is there. It does nothing.
#include "standin_export.h"

STANDIN_EXPORT void lzlift_standin_library() {}
