// The dialog library's message catalogue (setupback.mo), open from the start
// to the end of its invokeBackend; one per library.
#pragma once
#include <cstdint>
#include <string>

#include "boscatalog.h"

const int SETUP_TEXT_SIZE = 512;

extern ZuCatalog Rfile;

// Opens setupback.mo of the install directory (closing one already open).
void openSetupStrings();
void closeSetupStrings();
// Text of the id into buffer (SETUP_TEXT_SIZE bytes); the id in decimal when
// the catalogue or the id is missing. Returns buffer.
char* setupText(int32_t id, char* buffer);
// Text of the id with its "%s" replaced by argument (appended after a
// space when the text has none, as without a catalogue).
std::string setupFormat(int32_t id, const char* argument);
