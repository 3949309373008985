// The module name of each setup library, compiled into the module itself
// (never into an archive): the library's state is told apart by it.
#include "zumemory.h"

const char* BASEHINST = WD_MODULE_NAME;
