/*
 * Turns the HelpRootDirectory in a driver's section of ODBCINST.INI into a URL and has the help
 * kit show a topic under it. zuDisplayHelp looks the directory up and falls back to a message box,
 * while zuDisplayHelp2 is given the directory. Both bracket the display call with WWHelp_Startup
 * and WWHelp_Shutdown.
 */
#include "setuphelp.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "boscatalog.h"
#include "setupdialogs.h"
#include "setupstrings.h"
#include "wwhelp.h"
#include "zuini.h"

namespace {
const char kUrlStart[] = "File:///";
const int kHelpBufferSize = 1044;

// size must be at least 1, as size - 1 is taken unsigned and the null needs a byte.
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
  // Closed before the result is tested, so that both ways out leave no store open.
  zuPrivateProfileTerm(store);
  if (!directory[0]) return 1;
  copyCut(buffer, size, std::string(kUrlStart) + directory);
  return 0;
}

void zuDisplayHelp(const char* driverDescription, const char* topic, Widget parent) {
  char* url = static_cast<char*>(malloc(kHelpBufferSize));
  if (!url) return;
  if (zuFindHelpRoot(driverDescription, url, kHelpBufferSize) == 0) {
    WWHelp_Startup(url);
    WWHelp_DisplayHelp("ODBC", topic);
    WWHelp_Shutdown();
  } else if (parent) {
    // Said in the dialog's own catalogue, over the dialog; never on the
    // calling program's standard output.
    char title[SETUP_TEXT_SIZE], text[SETUP_TEXT_SIZE], ok[SETUP_TEXT_SIZE];
    Widget d = createMessageDialog(parent, 1, setupText(SETUP_MSG_NO_HELP, text), setupText(SETUP_MSG_OK, ok), "",
                                   setupText(SETUP_MSG_NO_HELP_TITLE, title));
    if (d) XtManageChild(d);
  }
  free(url);
}

void zuDisplayHelp2(const char* directory, const char* context, const char* topic) {
  std::string url = std::string(kUrlStart) + (directory ? directory : "");
  WWHelp_Startup(url.c_str());
  WWHelp_DisplayHelp(context, topic);
  WWHelp_Shutdown();
}
