/*
 * Runs the connection dialog from a separately loaded library and prepares the error text it
 * shows. The front end loads the library and looks up its entry point on first use, caches both in
 * process-wide atomics, and connects once the dialog returns 1. ProcessErrors works on the same
 * ConnectAttributes: it turns the connection's diagnostic records into lines of messageText and
 * picks the field to focus. Load failures have no handle to post on and go to stderr.
 */
#include "tdsdialog.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "tdsconnect.h"
#include "tdsdiag.h"
#include "tdsini.h"
#include "tdsresources.h"
#include "tdsunistr.h"

namespace tdsw {

namespace {

enum : uint32_t {
  kTextLoadFailed = 20700,
  kTextNoEntry = 20701,
  kTextLine = 20019,
  kTextNoServer = 20132,
  kTextDatabase = 20133,
  kTextLanguage = 20134,
};

using Backend = int (*)(void* window, void* attributes, const char* driverName);

// Loaded once and kept for the process (the loader hands a second loader
// of the same file the same handle).
std::atomic<void*> s_library{nullptr};
std::atomic<Backend> s_backend{nullptr};

// A catalogue text with each "%s" replaced by the next argument in turn;
// nothing else in it is interpreted.
void printText(uint32_t id, const char* first, const char* second) {
  char format[512];
  LoadStringA(nullptr, id, format, sizeof format);
  const char* args[2] = {first, second};
  int next = 0;
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      // A null argument, or a "%s" after the second, prints as nothing.
      fputs(next < 2 && args[next] ? args[next] : "", stderr);
      ++next;
      ++p;
    } else {
      fputc(*p, stderr);
    }
  }
  fputc('\n', stderr);
}

// Stops at max without reporting the cut and writes no terminator; formatLine terminates once at
// the end.
void appendUnits(uint16_t* out, size_t* used, size_t max, const uint16_t* text) {
  for (; text && *text && *used < max; ++text) out[(*used)++] = *text;
}

// The line format filled: "%s" the SQLSTATE then the message, "%d" the
// native error.
size_t formatLine(const uint16_t* format, const uint16_t* state, int32_t native, const uint16_t* message,
                  uint16_t* out, size_t max) {
  // The terminator goes to out[used] and used can reach max, so out needs max + 1 units.
  size_t used = 0;
  // Counts only "%s", so "%d" may stand anywhere: "%s (%d) %s" with 42000, 911 and "x" gives
  // "42000 (911) x". A third "%s" would repeat the message.
  int strings = 0;
  for (const uint16_t* p = format; *p && used < max; ++p) {
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd')) {
      if (p[1] == 'd') {
        char digits[16];
        snprintf(digits, sizeof digits, "%d", native);
        for (const char* d = digits; *d && used < max; ++d) out[used++] = static_cast<unsigned char>(*d);
      } else {
        appendUnits(out, &used, max, strings++ == 0 ? state : message);
      }
      ++p;
    } else if (p[0] == '\\' && p[1] == 'n') {
      // A backslash and an n in the format, two units, become one line feed.
      out[used++] = '\n';
      ++p;
    } else {
      out[used++] = *p;
    }
  }
  out[used] = 0;
  return used;
}

bool databaseError(int32_t native) { return native == 911 || native == 916 || (native >= 4060 && native <= 4063); }
bool languageError(int32_t native) {
  return native == 2740 || native == 2743 || native == 4017 || native == 4019;
}

}  // namespace

void* load_dialog_library(const char* name, const char* module) {
  (void)module;
  char found[4096];
  // Only an absolute file from the library directories; a bare name is the
  // system loader's to find, never the working directory's.
  const char* path = bosLocateFile(found, name, kSearchZu | kSearchLibraries | kSearchAbsoluteOnly) ? found : name;
  void* library = dlopen(path, RTLD_LAZY);
  if (!library) {
    // dlerror clears the error it returns, so it is read once, before any other dl call.
    const char* why = dlerror();
    printText(kTextLoadFailed, path, why ? why : "");
  }
  return library;
}

int sqlserver_connect_dialog_frontend(void* window, ConnectAttributes* a, const char* module) {
  if (!window) return -1;
  void* library = s_library.load();
  if (!library) {
    library = load_dialog_library("tdsdialog.so", module);
    if (!library) return -1;
    s_library.store(library);
  }
  Backend backend = s_backend.load();
  if (!backend) {
    static const char kEntry[] = "sqlserver_connect_dialog_backend";
    // When the lookup fails the library stays cached, so the next call repeats only dlsym.
    backend = reinterpret_cast<Backend>(dlsym(library, kEntry));
    if (!backend) {
      printText(kTextNoEntry, kEntry, nullptr);
      return -1;
    }
    s_backend.store(backend);
  }
  int rc = backend(window, a, "tdswire23");
  // Any result but 1 goes back unchanged and no connection is tried. After a 1, only -1 from
  // DoDlgConnection counts as failure; its other results become 1.
  if (rc != 1) return rc;
  return DoDlgConnection(window, a, 1) == -1 ? -1 : 1;
}

// Appends one formatted line per diagnostic record to the text already in messageText. The list is
// freed afterwards unless kResultFinal was set, in which case the records stay on the connection
// for the caller to read.
void ProcessErrors(void*, ConnectAttributes* a) {
  ConnectionRecord* c = a->connection;
  a->resultFlags &= static_cast<uint16_t>(~kResultFinal);
  if (a->focus == 0) a->focus = kFocusDefault;
  uint16_t format[81];
  if (LoadString(c, nullptr, kTextLine, format, 81) <= 0) format[0] = 0;
  size_t used = unistrlen(a->messageText);
  // Text that already fills the buffer is dropped and overwritten from the start by the first line
  // that fits.
  if (used > kDialogMessageUnits - 1) used = 0;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLWCHAR state[6] = {};
    SQLWCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN r = SQLGetDiagRecWide(SQL_HANDLE_DBC, c, i, state, &native, message, 1024, &length);
    if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) break;
    // SQL Server sends 5701 and 5703 to report a changed database or language, not an error.
    if (native == 5701 || native == 5703) continue;
    uint32_t id = 0;
    if (databaseError(native) || languageError(native)) {
      const bool database = databaseError(native);
      id = database ? kTextDatabase : kTextLanguage;
      // With SQL_DRIVER_COMPLETE_REQUIRED the error is marked final instead of moving the focus.
      // Otherwise the last database or language error in the list decides the focus.
      if (a->completion == SQL_DRIVER_COMPLETE_REQUIRED)
        a->resultFlags |= kResultFinal;
      else
        a->focus = database ? kFocusDatabase : kFocusLanguage;
    } else if (native == -233) {
      id = kTextNoServer;
    }
    const uint16_t* stateText = reinterpret_cast<const uint16_t*>(state);
    const uint16_t* messageText = reinterpret_cast<const uint16_t*>(message);
    uint16_t own[600];
    uint16_t ownState[6];
    // The text begins with two SQLSTATEs of five units each, so it must be longer than 10 units to
    // hold a message. If it is not, the record's own state and message are used.
    if (id && LoadString(c, nullptr, id, own, 600) > 10) {
      // The driver's text: its ODBC 2 or ODBC 3 SQLSTATE, then the text.
      const uint16_t* chosen = own + ((c->connFlags & kConnOdbc2) ? 0 : 5);
      // Ten bytes are the five UTF-16 units of one SQLSTATE.
      memcpy(ownState, chosen, 10);
      ownState[5] = 0;
      stateText = ownState;
      messageText = own + 10;
    }
    uint16_t line[kDialogMessageUnits + 1];
    size_t n = formatLine(format, stateText, native, messageText, line, kDialogMessageUnits);
    // A line is added whole or not at all, leaving one unit for the terminator; the first that
    // does not fit ends the loop, even if a later one would.
    if (used + n > kDialogMessageUnits - 1) break;
    memcpy(a->messageText + used, line, n * 2);
    used += n;
    a->messageText[used] = 0;
  }
  // The dialog shows them instead.
  if (c->head.firstDiagnostic && !(a->resultFlags & kResultFinal)) FreeErrors(c);
}

// The entry point is cleared before its library is closed, so no cached pointer leads into
// unloaded code. No dialog may be running at that moment.
void ResetDialogLibraryForTesting() {
  s_backend.store(nullptr);
  if (void* library = s_library.exchange(nullptr)) dlclose(library);
}

}  // namespace tdsw
