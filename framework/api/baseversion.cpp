// The version pair every deliverable exports, one source for all of them:
// each module compiles it with its own texts (wd_add_driver VERSION).
#include "zutypes.h"

#ifndef WD_FILE_VERSION
#error "WD_FILE_VERSION (the module's version text) is set by wd_add_driver"
#endif

extern "C" {

ZU_EXPORT const char* getFileVersionString(void) { return WD_FILE_VERSION; }

ZU_EXPORT const char* getCompanyNameString(void) { return "Corvane Technologies"; }

}  // extern "C"
