// Finding files along directory lists and loading shared libraries by name.
#include "bosload.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "bospath.h"
#include "bosproc.h"
#include "zuerror.h"

namespace {

// The loader's message is cut to this many bytes in the error.
const size_t kLoaderMessageMax = 255;

bool isRegularFile(const char* path) { return (bosfattr(path) & BOS_ATTR_FILE) != 0; }

// Tries dir (len bytes), '/', name. Empty and relative directories are skipped:
// they stand for the current directory, where a planted file must not be found.
bool tryDirectory(const char* dir, size_t len, const char* name, size_t nameLen, char* found) {
  if (!len || dir[0] != '/') return false;
  bool slash = dir[len - 1] == '/';
  if (len + (slash ? 0 : 1) + nameLen >= BOS_NAME_SIZE) return false;
  memcpy(found, dir, len);
  if (!slash) found[len++] = '/';
  memcpy(found + len, name, nameLen + 1);
  bosTrace(BOS_TRACE_FILESEARCH, "LocateFile: %s\n", found);
  return isRegularFile(found);
}

bool tryDirectory(const char* dir, const char* name, size_t nameLen, char* found) {
  return dir && tryDirectory(dir, strlen(dir), name, nameLen, found);
}

// Every ':'-separated element of list.
bool tryList(const char* list, const char* name, size_t nameLen, char* found) {
  if (!list) return false;
  for (const char* p = list;;) {
    const char* end = strchr(p, ':');
    size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
    if (tryDirectory(p, len, name, nameLen, found)) return true;
    if (!end) return false;
    p = end + 1;
  }
}

bool searchDirectories(const char* name, size_t nameLen, uint32_t mask, char* found) {
  if (mask & BOS_LOCATE_CWD) {
    char cwd[BOS_NAME_SIZE];
    bosgtcwd(cwd, 0);
    if (tryDirectory(cwd, name, nameLen, found)) return true;
  }
  if ((mask & BOS_LOCATE_HOME) && tryDirectory(bosGetEnv("HOME"), name, nameLen, found)) return true;
  if ((mask & BOS_LOCATE_ZU) && (tryList(bosGetEnv("ZU"), name, nameLen, found) ||
                                 tryList(bosGetEnv("ZULIB"), name, nameLen, found)))
    return true;
  if ((mask & BOS_LOCATE_LIBPATH) && (tryList(bosGetEnv("LD_LIBRARY_PATH"), name, nameLen, found) ||
                                      tryList(bosGetEnv("LD_RUN_PATH"), name, nameLen, found) ||
                                      tryDirectory("/usr/local/lib", name, nameLen, found)))
    return true;
  return (mask & BOS_LOCATE_PATH) && tryList(bosGetEnv("PATH"), name, nameLen, found);
}

bool appendText(char* buffer, size_t size, const char* text) {
  size_t n = strlen(buffer), t = strlen(text);
  if (n + t >= size) return false;
  memcpy(buffer + n, text, t + 1);
  return true;
}

}  // namespace

int bosLocateFile(char* out, const char* name, uint32_t mask) {
  if (out) out[0] = 0;
  if (!name || !*name) return 1;
  size_t nameLen = strlen(name);
  if (nameLen >= BOS_NAME_SIZE) return 1;
  char found[BOS_NAME_SIZE];
  // Only a name that names its directory is taken as it stands; a bare one
  // would otherwise resolve in the current directory.
  bool hit = strchr(name, '/') && isRegularFile(name);
  if (hit)
    memcpy(found, name, nameLen + 1);
  else
    hit = searchDirectories(name, nameLen, mask, found);
  if (!hit) return 1;
  if (out) memcpy(out, found, strlen(found) + 1);
  return 0;
}

int bosdllname(char* name, uint32_t size) { return appendText(name, size, BOS_RELEASE_SUFFIX) ? 0 : 1; }

void* bosLoadLibrary(const char* name, int suffix) {
  if (!name) return nullptr;
  char lib[BOS_NAME_SIZE];
  size_t n = strlen(name);
  if (n >= sizeof lib) {
    bosTrace(BOS_TRACE_LIBLOAD, "Unable to open Shared Library: %s\n", name);
    return nullptr;
  }
  memcpy(lib, name, n + 1);
  while (n && (lib[n - 1] == ' ' || lib[n - 1] == '\t')) lib[--n] = 0;
  if (!n || (suffix && bosdllname(lib, sizeof lib)) || (!strstr(lib, ".so") && !appendText(lib, sizeof lib, ".so"))) {
    bosTrace(BOS_TRACE_LIBLOAD, "Unable to open Shared Library: %s\n", lib);
    return nullptr;
  }
  bosTrace(BOS_TRACE_LIBLOAD, "LoadLibrary: Searching for %s.\n", lib);

  char path[BOS_NAME_SIZE];
  if (bosLocateFile(path, lib, BOS_LOCATE_ZU | BOS_LOCATE_LIBPATH)) {
    bosTrace(BOS_TRACE_LIBLOAD, "Unable to open Shared Library: %s\n", lib);
    return nullptr;
  }
  bosTrace(BOS_TRACE_LIBLOAD, "LoadLibrary: Found library %s.\n", path);
  // path always holds a '/', so the loader opens exactly this file and does no search of its own.
  dlerror();
  if (void* handle = dlopen(path, RTLD_NOW)) return handle;

  char message[kLoaderMessageMax + 1];
  const char* text = dlerror();
  if (!text) text = "";
  size_t len = strnlen(text, kLoaderMessageMax);
  memcpy(message, text, len);
  message[len] = 0;
  ZuError* e = addError(1523);
  if (e) *e << path << message;
  bosTrace(BOS_TRACE_LIBLOAD, "Unable to open Shared Library:%s\n", lib);
  bosTrace(BOS_TRACE_LIBLOAD, "Loader Error: %s\n", message);
  return nullptr;
}

void* bosLoadLibrary(const unsigned short* name, int suffix) {
  if (!name) return nullptr;
  // The converter stops at 1023 units without saying so; a longer name must not load a shorter one.
  size_t units = 0;
  while (units < BOS_NAME_SIZE && name[units]) units++;
  if (units >= BOS_NAME_SIZE) return nullptr;
  char narrow[BOS_NAME_SIZE];
  if (zuGetANSIStrFromUTF16Str(name, narrow, sizeof narrow) < 0) return nullptr;
  return bosLoadLibrary(narrow, suffix);
}
