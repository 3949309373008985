/* A library that stands for a driver's package creation: the version pair
   and createPackage(argc, argv), which appends each argument on a line of
   its own to the file WD_PKGSTUB_LOG names (an empty line ends the call),
   appends WD_PKGSTUB_OUTPUT (when set) to the file after "-output", and
   returns WD_PKGSTUB_RESULT as a number (0 when unset). WD_PKGSTUB_CMDLINE
   names a file that receives the process's command line as the system
   shows it (/proc/self/cmdline, NULs as line feeds). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define PS_EXPORT __attribute__((visibility("default")))

PS_EXPORT const char* getFileVersionString(void) { return "01.00.0001 (stub)"; }

PS_EXPORT const char* getCompanyNameString(void) { return "Stub Packages"; }

static void copyCommandLine(void) {
  const char* to = getenv("WD_PKGSTUB_CMDLINE");
  if (!to) return;
  FILE* in = fopen("/proc/self/cmdline", "rb");
  FILE* out = fopen(to, "w");
  for (int c; in && out && (c = fgetc(in)) != EOF;) fputc(c ? c : '\n', out);
  if (in) fclose(in);
  if (out) fclose(out);
}

PS_EXPORT int createPackage(int argc, char** argv) {
  copyCommandLine();
  const char* log = getenv("WD_PKGSTUB_LOG");
  FILE* f = log ? fopen(log, "a") : NULL;
  for (int i = 0; i < argc; i++) {
    if (f) fprintf(f, "%s\n", argv[i] ? argv[i] : "(null)");
    const char* output = getenv("WD_PKGSTUB_OUTPUT");
    if (output && argv[i] && strcmp(argv[i], "-output") == 0 && i + 1 < argc && argv[i + 1]) {
      FILE* o = fopen(argv[i + 1], "a");
      if (o) {
        fputs(output, o);
        fclose(o);
      }
    }
  }
  if (f) {
    fputs("\n", f);
    fclose(f);
  }
  const char* result = getenv("WD_PKGSTUB_RESULT");
  return result ? atoi(result) : 0;
}
