/* A trace library for the tests. WD_TRACE_VERSION chooses TraceVersion;
   the 1000 build also exports the five optional entries, which write each
   line to the log: "> function: text" for an entry, "< function: text" for
   an exit, "  function: text" for data. TraceOpenLogFile creates the log
   exclusively with mode 0600 and fails when it exists. */
#include "loadlog.h"
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

/* What the library saw, for the tests (read through dlsym). */
EXPORT struct {
  char logFile[1100];
  uint32_t bufferSize;
  int opens;
  int closes;
  int fd;
} wdTraceStub = {{0}, 0, 0, 0, -1};

EXPORT int16_t TraceOpenLogFile(const char* logFile, char* buffer, uint32_t size) {
  wdTraceStub.opens++;
  snprintf(wdTraceStub.logFile, sizeof wdTraceStub.logFile, "%s", logFile ? logFile : "");
  wdTraceStub.bufferSize = size;
  /* The whole work area must be ours to write. */
  memset(buffer, 'x', size);
  int fd = open(logFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return 1;
  wdTraceStub.fd = fd;
  return 0;
}

EXPORT void TraceCloseLogFile(void) {
  wdTraceStub.closes++;
  if (wdTraceStub.fd >= 0) close(wdTraceStub.fd);
  wdTraceStub.fd = -1;
}

EXPORT int32_t TraceVersion(void) { return WD_TRACE_VERSION; }

#if WD_TRACE_VERSION >= 1000
static void writeLine(const char* mark, unsigned char* context, const char* format, va_list args) {
  char line[2048];
  int n = snprintf(line, sizeof line, "%s%s: ", mark, context ? (const char*)context : "");
  if (n < 0 || n >= (int)sizeof line) return;
  int m = vsnprintf(line + n, sizeof line - (size_t)n - 1, format ? format : "", args);
  if (m < 0) return;
  n += m < (int)sizeof line - n - 1 ? m : (int)sizeof line - n - 2;
  line[n++] = '\n';
  if (wdTraceStub.fd >= 0 && write(wdTraceStub.fd, line, (size_t)n) < 0) return;
}
EXPORT void kwTraceEntry(unsigned char* context, const char* format, va_list args) {
  writeLine("> ", context, format, args);
}
EXPORT void kwTraceExit(unsigned char* context, const char* format, va_list args) {
  writeLine("< ", context, format, args);
}
EXPORT void kwTraceData(unsigned char* context, const char* format, va_list args) {
  writeLine("  ", context, format, args);
}
EXPORT void kwTraceInit(int unused, const char* text) {
  (void)unused;
  (void)text;
}
EXPORT void kwSetTraceLevel(int level) { (void)level; }
#endif
