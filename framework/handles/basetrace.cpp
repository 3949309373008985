// The trace settings and the trace library's loading. The identifier
// writer (basetracexid.cpp) is apart: only a driver that traces its XA
// entries needs TraceExtendedData.
#include "basetrace.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "baselock.h"
#include "bosload.h"
#include "zuerror.h"
#include "zuini.h"
#include "zumemory.h"

namespace {
// Zero until SetTraceOption first stores into it; read and written only under traceLock.
BaseTraceSettings settings;

const char kOdbcIni[] = ".odbc.ini";
// Longest name FInitTrace accepts, without the terminator; its buffers are one byte larger.
const unsigned long kMaxNameLength = 1024;

// One character of the key (a longer value reads as its first character).
char firstCharacter(const char* key, const char* def) {
  // Room for one character and the terminator, so a TraceOptions value of 25 selects case '2'.
  char text[2];
  zuGetPrivateProfileString("ODBC", key, def, text, sizeof text, kOdbcIni);
  return text[0];
}

// Also takes a record whose library failed to load, with a null handle. The log's work area is
// freed with the record, so an open log must be closed first.
void unload(BaseTraceLibrary* library) {
  if (library->handle) dlclose(library->handle);
  free(library);
}
}  // namespace

void SetTraceOption() {
  // Advisory settings: a missing or unreadable file posts nothing on the
  // caller's list.
  ZuErrorList quiet(nullptr, 1);
  // Has to be in place before the first read and stay until the last one, since each of them may
  // post an error.
  ZuErrorKeeper::setErrorList(&quiet);
  // Filled without traceLock, so that reading the file does not hold up other threads; the lock is
  // taken just for the final copy.
  BaseTraceSettings read;
  read.level = firstCharacter("Trace", "0") == '2' ? 2 : 0;
  zuGetPrivateProfileString("ODBC", "TraceFile", "", read.file, sizeof read.file, kOdbcIni);
  zuGetPrivateProfileString("ODBC", "TraceDll", "", read.library, sizeof read.library, kOdbcIni);
  switch (firstCharacter("TraceOptions", "0")) {
    case '1':
      read.options = 1;
      break;
    case '2':
      read.options = 2;
      break;
    case '3':
      read.options = 3;
      break;
    default:
      // Without a usable TraceOptions the level decides: Trace=2 gives 3, anything else gives 0.
      // An explicit 1, 2 or 3 is kept whatever the level.
      read.options = read.level == 2 ? 3 : 0;
  }
  ZuErrorKeeper::giveUpErrorList();
  ZuCritGuard guard(traceLock);
  settings = read;
}

void baseGetTraceSettings(BaseTraceSettings* out) {
  ZuCritGuard guard(traceLock);
  *out = settings;
}

int LoadTraceDll(__trcState* state, char* logFile, unsigned char* libraryName) {
  if (!state || !libraryName) return 1;
  ZuCritGuard guard(traceLock);
  // A loaded library is not replaced; the caller must free it first, as FInitTrace does.
  if (state->library) return 1;
  // Zeroed, so that unload sees a null handle if loading fails.
  auto* library = static_cast<BaseTraceLibrary*>(calloc(1, sizeof(BaseTraceLibrary)));
  if (!library) {
    ramAddMemoryError();
    return 1;
  }
  library->handle = bosLoadConfiguredLibrary(reinterpret_cast<const char*>(libraryName), 0);
  if (!library->handle) {
    unload(library);
    return 1;
  }
  void* h = library->handle;
  library->TraceOpenLogFile = reinterpret_cast<BaseTraceOpenLogFile>(dlsym(h, "TraceOpenLogFile"));
  library->TraceCloseLogFile = reinterpret_cast<BaseTraceCloseLogFile>(dlsym(h, "TraceCloseLogFile"));
  library->TraceVersion = reinterpret_cast<BaseTraceVersion>(dlsym(h, "TraceVersion"));
  // The order matters: the entries are checked before they are called, and version 999 is refused
  // while 1000 passes. The log is opened last, so no failure path has a log to close.
  if (!library->TraceOpenLogFile || !library->TraceCloseLogFile || !library->TraceVersion ||
      library->TraceVersion() <= 999 || library->TraceOpenLogFile(logFile, library->work, sizeof library->work) != 0) {
    unload(library);
    return 1;
  }
  // These five are optional: a missing one stays null and the load still succeeds, so test each
  // before calling it.
  library->kwTraceEntry = reinterpret_cast<BaseTraceEntryPoint>(dlsym(h, "kwTraceEntry"));
  library->kwTraceExit = reinterpret_cast<BaseTraceEntryPoint>(dlsym(h, "kwTraceExit"));
  library->kwTraceData = reinterpret_cast<BaseTraceEntryPoint>(dlsym(h, "kwTraceData"));
  library->kwTraceInit = reinterpret_cast<BaseTraceEntryPoint>(dlsym(h, "kwTraceInit"));
  library->kwSetTraceLevel = reinterpret_cast<BaseTraceEntryPoint>(dlsym(h, "kwSetTraceLevel"));
  // Stored only once everything has succeeded; a failed load leaves the state without a library.
  state->library = library;
  return 0;
}

void FreeTraceDll(__trcState* state) {
  if (!state) return;
  ZuCritGuard guard(traceLock);
  BaseTraceLibrary* library = state->library;
  if (!library) return;
  state->library = nullptr;
  state->active = 0;
  // Must run before unload, which removes this function's code and frees the work area the log was
  // opened with.
  library->TraceCloseLogFile();
  unload(library);
}

int FInitTrace(__trcState* state, unsigned char* logFile, unsigned long logFileLength, unsigned char* libraryName,
               unsigned long libraryNameLength) {
  // Bad arguments return before FreeTraceDll, so a trace already running carries on.
  if (!state || !logFile || !libraryName || logFileLength < 1 || logFileLength > kMaxNameLength ||
      libraryNameLength < 1 || libraryNameLength > kMaxNameLength)
    return 1;
  // Cut at the given length, and never read past a shorter text's end.
  char log[kMaxNameLength + 1];
  unsigned char library[kMaxNameLength + 1];
  // With "a.log", a length of 10 gives n = 5, and a length of 3 cuts the name to "a.l".
  size_t n = strnlen(reinterpret_cast<const char*>(logFile), logFileLength);
  memcpy(log, logFile, n);
  log[n] = 0;
  n = strnlen(reinterpret_cast<const char*>(libraryName), libraryNameLength);
  memcpy(library, libraryName, n);
  library[n] = 0;
  // LoadTraceDll refuses a state that still has a library. If the new load then fails, the old
  // trace is already gone.
  FreeTraceDll(state);
  return LoadTraceDll(state, log, library) ? 1 : 0;
}

int BaseTraceControl(__trcState* state, char* logFile, unsigned long logFileLength, unsigned char* libraryName,
                     unsigned long libraryNameLength, int on) {
  if (!on) {
    FreeTraceDll(state);
    return 0;
  }
  // Turns the result round: FInitTrace returns 0 for success, this function 1.
  return FInitTrace(state, reinterpret_cast<unsigned char*>(logFile), logFileLength, libraryName,
                    libraryNameLength) == 0
             ? 1
             : 0;
}

int basicTraceSetup(__trcState* state, unsigned long level, char* logFile, unsigned long logFileLength,
                    unsigned char* libraryName, unsigned long libraryNameLength) {
  if (!state) return 1;
  // Active is set after the start because FreeTraceDll, called on the way, clears it when it drops
  // an earlier library. A failed start still returns 0, so the flag is what tells the caller.
  if (level == 2 && logFile && BaseTraceControl(state, logFile, logFileLength, libraryName, libraryNameLength, 1))
    state->active = 1;
  return 0;
}
