// pkgbind: creates a driver's packages for one data source. It loads the
// library the data source's Driver entry names and hands the whole command
// line to its createPackage, which parses the options, logs on and binds.
//
// A password given with -pwd shows in the process list; createPackage's own
// terminal prompt is the safe way. The tool blanks the original argument at
// once and hands createPackage a copy; it never prints or logs it.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bosload.h"
#include "boscatalog.h"
#include "pkgbindrun.h"
#include "zuini.h"
#include "zumemory.h"

const char* BASEHINST = "";

namespace {
const size_t kDriverSize = 4096;
// ".so" and the release suffix the loader appends again.
const size_t kCut = 5;

typedef int (*CreatePackage)(int, char**);

// explicit_bzero: the wipe of a buffer about to be freed is not dropped.
void blank(char* s) {
  if (s) explicit_bzero(s, strlen(s));
}

void freeVector(char** v, int n) {
  if (!v) return;
  for (int i = 0; i < n; i++) {
    if (v[i]) {
      blank(v[i]);
      free(v[i]);
    }
  }
  free(v);
}

// A heap copy of argv (NULL-terminated); null when memory runs out.
char** copyVector(int argc, char** argv) {
  char** v = static_cast<char**>(calloc(static_cast<size_t>(argc) + 1, sizeof(char*)));
  if (!v) return nullptr;
  for (int i = 0; i < argc; i++) {
    if (!argv[i]) continue;
    v[i] = strdup(argv[i]);
    if (!v[i]) {
      freeVector(v, i);
      return nullptr;
    }
  }
  return v;
}
}  // namespace

int pkgbindDriverName(const char* dsn, char* out, size_t size) {
  if (!out || size == 0) return 1;
  out[0] = 0;
  if (!dsn) return 1;
  zuGetProfileString(dsn, "Driver", "", out, static_cast<ZUSIZE_T>(size), ".odbc.ini");
  if (!out[0]) return 1;
  // A Driver naming a driver section of odbcinst.ini (as the installer
  // writes it) stands for that section's library.
  if (!strchr(out, '/')) {
    char* file = static_cast<char*>(malloc(size));
    if (!file) return 1;
    file[0] = 0;
    zuGetProfileString(out, "Driver", "", file, static_cast<ZUSIZE_T>(size), "odbcinst.ini");
    if (file[0]) memcpy(out, file, strlen(file) + 1);
    free(file);
  }
  return 0;
}

int pkgbindMain(int argc, char** argv) {
  if (argc <= 1) {
    printf("USAGE:  %s <DSN>\n", argc > 0 && argv[0] ? argv[0] : "pkgbind");
    return 0;
  }
  // createPackage works on a copy; the original password goes from the
  // process list before anything else runs.
  char** args = copyVector(argc, argv);
  for (int i = 1; i + 1 < argc; i++)
    if (argv[i] && !strcmp(argv[i], "-pwd")) blank(argv[i + 1]);
  if (!args) {
    printf("Specified driver could not be loaded.");
    return -1;
  }

  bosSetInstallDir(nullptr);
  char* driver = static_cast<char*>(calloc(1, kDriverSize));
  if (!driver || pkgbindDriverName(args[1], driver, kDriverSize)) {
    free(driver);
    freeVector(args, argc);
    printf("Datasource not found.");
    return -1;
  }
  size_t n = strlen(driver);
  void* library = nullptr;
  if (n > kCut) {
    driver[n - kCut] = 0;
    // Never the current directory: a relative path is refused.
    library = bosLoadConfiguredLibrary(driver, 1);
  }
  free(driver);
  if (!library) {
    freeVector(args, argc);
    printf("Specified driver could not be loaded.");
    return -1;
  }
  auto create = reinterpret_cast<CreatePackage>(dlsym(library, "createPackage"));
  if (!create) {
    freeVector(args, argc);
    printf("Specified driver does not support this function");
    return -1;
  }
  fflush(stdout);
  int result = create(argc, args);
  fflush(stdout);
  freeVector(args, argc);
  // The library stays loaded: what it registered at exit must find its code.
  // Its result is the tool's: scripts see a failed bind.
  if (result < 0) return -1;
  return result > 0 ? 1 : 0;
}
