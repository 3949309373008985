/* A stand-in library notes each load: the path the loader opened it from,
   one line appended to the file WD_STUB_LOAD_LOG names. Tests read it to
   see which copy, if any, was loaded. */
#ifndef WD_STUB_LOADLOG_H
#define WD_STUB_LOADLOG_H
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void wdStubNoteLoad(void) {
  const char* log = getenv("WD_STUB_LOAD_LOG");
  Dl_info info;
  if (!log || !dladdr((void*)&wdStubNoteLoad, &info) || !info.dli_fname) return;
  FILE* f = fopen(log, "a");
  if (!f) return;
  fprintf(f, "%s\n", info.dli_fname);
  fclose(f);
}
#endif
