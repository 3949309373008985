// wddsnsetup: opens a data source's setup dialog from the command line, the
// way an administrator's Motif program does. The dialogs need a window
// handle that is a widget of a Motif application on an open display, which
// unixODBC's own tools never pass: this program opens the display, makes
// that widget and hands it to SQLConfigDataSource.
//
//   wddsnsetup add|config|remove "<driver description>" "DSN=name;KEY=value;..."
//
// Pairs are separated by ';' (a value cannot hold one here). Exit status 0
// when the installer reports success, 1 otherwise (its errors on standard
// error), 2 for a usage error.
#include <odbcinst.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dsnsetupshell.h"

namespace {
int usage() {
  fprintf(stderr, "usage: wddsnsetup add|config|remove \"<driver description>\" \"DSN=name;KEY=value;...\"\n");
  return 2;
}

// "a=1;b=2" as the installer's list: each pair ended by NUL, then a NUL.
std::string pairs(const char* text) {
  std::string out;
  for (const char* p = text; *p;) {
    const size_t n = strcspn(p, ";");
    if (n) out.append(p, n).push_back('\0');
    p += n;
    if (*p) p++;
  }
  out.push_back('\0');
  return out;
}

void reportInstallerErrors() {
  for (WORD i = 1; i <= 8; i++) {
    DWORD code = 0;
    char text[SQL_MAX_MESSAGE_LENGTH] = {};
    WORD length = 0;
    if (SQLInstallerError(i, &code, text, sizeof text, &length) != SQL_SUCCESS) break;
    fprintf(stderr, "wddsnsetup: installer error %lu: %s\n", static_cast<unsigned long>(code), text);
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return usage();
  WORD request = 0;
  if (!strcmp(argv[1], "add"))
    request = ODBC_ADD_DSN;
  else if (!strcmp(argv[1], "config"))
    request = ODBC_CONFIG_DSN;
  else if (!strcmp(argv[1], "remove"))
    request = ODBC_REMOVE_DSN;
  else
    return usage();
  const std::string attributes = pairs(argv[3]);
  Widget shell = nullptr;
  // Removing a data source shows no dialog: no display needed.
  if (request != ODBC_REMOVE_DSN) {
    int xargc = 1;
    shell = dsnSetupShell(&xargc, argv);
    if (!shell) {
      fprintf(stderr, "wddsnsetup: cannot open the display (DISPLAY)\n");
      return 1;
    }
  }
  const BOOL ok = SQLConfigDataSource(reinterpret_cast<HWND>(shell), request, argv[2], attributes.c_str());
  if (!ok) reportInstallerErrors();
  return ok ? 0 : 1;
}
