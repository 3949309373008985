// The dialog library's message catalogue (setupback.mo), open from the start
// to the end of its invokeBackend; one per library.
#pragma once
#include <cstdint>

#include "boscatalog.h"

const int SETUP_TEXT_SIZE = 512;

extern ZuCatalog Rfile;

// Opens setupback.mo of the install directory (closing one already open).
void openSetupStrings();
void closeSetupStrings();
// Text of the id into buffer (SETUP_TEXT_SIZE bytes); the id in decimal when
// the catalogue or the id is missing. Returns buffer.
char* setupText(int32_t id, char* buffer);
