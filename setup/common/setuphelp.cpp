#include "setuphelp.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "boscatalog.h"
#include "wwhelp.h"
#include "zuini.h"
#include "zuwinemu.h"

namespace {
const char kUrlStart[] = "File:///";
const int kHelpBufferSize = 1044;
// An information box: the emulation prints the title above the text.
const uint16_t kInformationStyle = 0x40;

void copyCut(char* buffer, int size, const std::string& text) {
  size_t n = text.size() < static_cast<size_t>(size) - 1 ? text.size() : static_cast<size_t>(size) - 1;
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}
}  // namespace

int zuFindHelpRoot(const char* driverDescription, char* buffer, int size) {
  if (!buffer || size <= 0) return 1;
  buffer[0] = '\0';
  ZuIniFileCache* store = zuProfileInit("ODBCINST.INI");
  if (!store) return 1;
  char directory[kHelpBufferSize];
  zuGetPrivateProfileString(driverDescription ? driverDescription : "", "HelpRootDirectory", "", directory,
                            sizeof directory, store);
  zuPrivateProfileTerm(store);
  if (!directory[0]) {
    unsigned char title[ZU_MAX_MESSAGE], text[ZU_MAX_MESSAGE];
    LoadString(nullptr, SETUP_MSG_NO_HELP_TITLE, title, 0);
    LoadString(nullptr, SETUP_MSG_NO_HELP, text, 0);
    guiMessageBox(nullptr, reinterpret_cast<char*>(text), reinterpret_cast<char*>(title), kInformationStyle);
    return 1;
  }
  copyCut(buffer, size, std::string(kUrlStart) + directory);
  return 0;
}

void zuDisplayHelp(const char* driverDescription, const char* topic) {
  char* url = static_cast<char*>(malloc(kHelpBufferSize));
  if (!url) return;
  if (zuFindHelpRoot(driverDescription, url, kHelpBufferSize) == 0) {
    WWHelp_Startup(url);
    WWHelp_DisplayHelp("ODBC", topic);
    WWHelp_Shutdown();
  }
  free(url);
}

void zuDisplayHelp2(const char* directory, const char* context, const char* topic) {
  std::string url = std::string(kUrlStart) + (directory ? directory : "");
  WWHelp_Startup(url.c_str());
  WWHelp_DisplayHelp(context, topic);
  WWHelp_Shutdown();
}
