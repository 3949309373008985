/*
 * Keeps one message catalogue open in the global Rfile and fetches texts by id, into a caller's
 * buffer or as a formatted string.
 */
#include "setupstrings.h"

ZuCatalog Rfile = ZU_NO_CATALOG;

void openSetupStrings() {
  closeSetupStrings();
  Rfile = OpenStrings("setupback", "setupback.mo");
}

void closeSetupStrings() {
  CloseStrings(Rfile);
  Rfile = ZU_NO_CATALOG;
}

char* setupText(int32_t id, char* buffer) {
  LoadStringFromOpenFile(Rfile, id, reinterpret_cast<unsigned char*>(buffer), SETUP_TEXT_SIZE);
  return buffer;
}

std::string setupFormat(int32_t id, const char* argument) {
  char buffer[SETUP_TEXT_SIZE];
  std::string text = setupText(id, buffer);
  const size_t at = text.find("%s");
  if (at == std::string::npos) return text + " " + argument;
  // Only the first "%s" is replaced; argument must not be null.
  return text.replace(at, 2, argument);
}
