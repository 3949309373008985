/*
 * Records each help call as a line of text and, when a browser is configured, starts it on the
 * topic without waiting for it. Startup, Shutdown and wwHelpForget collect the browsers that have
 * ended.
 */
#include "wwhelp.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <vector>

extern char** environ;

namespace {
std::string calls;
std::string url;
// Browsers started and not yet reaped; never waited for.
std::vector<pid_t> browsers;

void reapBrowsers() {
  for (size_t i = 0; i < browsers.size();) {
    // 0 means still running. A pid (ended) or -1 (no such child) drops the entry, and i stays, as
    // erase moved the next one into its place.
    if (waitpid(browsers[i], nullptr, WNOHANG) != 0) {
      browsers.erase(browsers.begin() + static_cast<long>(i));
    } else {
      i++;
    }
  }
}

void openBrowser(const std::string& page) {
  const char* browser = getenv("WD_HELP_BROWSER");
  if (!browser || !*browser) return;
  char* argv[] = {const_cast<char*>(browser), const_cast<char*>(page.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, browser, nullptr, nullptr, argv, environ) == 0) browsers.push_back(pid);
}
}  // namespace

int WWHelp_Startup(const char* u) {
  reapBrowsers();
  url = u ? u : "";
  calls += "Startup(" + url + ")\n";
  return 0;
}

int WWHelp_DisplayHelp(const char* context, const char* topic) {
  std::string t = topic ? topic : "";
  calls += "DisplayHelp(" + std::string(context ? context : "") + "," + t + ")\n";
  // With url "/help" and topic "db2bind" the page is "/help/db2bind".
  openBrowser(url + "/" + t);
  return 0;
}

int WWHelp_Shutdown() {
  calls += "Shutdown()\n";
  url.clear();
  reapBrowsers();
  return 0;
}

std::string wwHelpCalls() { return calls; }

void wwHelpForget() {
  calls.clear();
  reapBrowsers();
}
