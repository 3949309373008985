// Finding files along directory lists and loading shared libraries by name.
#include "bosload.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "boscatalog.h"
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

// A UTF-16 name as Latin-1 (BOS_NAME_SIZE bytes). The converter stops at
// 1023 units without saying so; a longer name must not load a shorter one.
bool narrowName(const unsigned short* name, char* narrow) {
  if (!name) return false;
  size_t units = 0;
  while (units < BOS_NAME_SIZE && name[units]) units++;
  return units < BOS_NAME_SIZE && zuGetANSIStrFromUTF16Str(name, narrow, BOS_NAME_SIZE) >= 0;
}

// name as a library file name: blanks cut, suffixes added; false when it
// does not fit or is empty.
bool libraryFileName(const char* name, int suffix, char* lib) {
  size_t n = strlen(name);
  if (n >= BOS_NAME_SIZE) return false;
  memcpy(lib, name, n + 1);
  while (n && (lib[n - 1] == ' ' || lib[n - 1] == '\t')) lib[--n] = 0;
  return n && !(suffix && bosdllname(lib, BOS_NAME_SIZE)) &&
         (strstr(lib, ".so") || appendText(lib, BOS_NAME_SIZE, ".so"));
}

void* openFound(const char* path, const char* lib) {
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

// The directory of the shared object this code is linked into (the driver
// or setup library); false when the loader names it without a directory.
bool ownDirectory(char* dir) {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&bosResolveConfiguredLibrary), &info) || !info.dli_fname ||
      info.dli_fname[0] != '/')
    return false;
  const char* slash = strrchr(info.dli_fname, '/');
  size_t len = static_cast<size_t>(slash - info.dli_fname);
  if (len >= BOS_NAME_SIZE) return false;
  memcpy(dir, info.dli_fname, len);
  dir[len] = 0;
  return len > 0;
}

bool searchConfigured(const char* lib, char* found) {
  size_t libLen = strlen(lib);
  // Room for more than a path: a directory the copy cut would name another place.
  char dir[BOS_NAME_SIZE + 8];
  int len = bosGetInstallDir(dir, sizeof dir);
  if (len > 0 && len < static_cast<int>(BOS_NAME_SIZE)) {
    if (appendText(dir, sizeof dir, "/lib") && tryDirectory(dir, lib, libLen, found)) return true;
    dir[len] = 0;
    if (tryDirectory(dir, lib, libLen, found)) return true;
  }
  if (ownDirectory(dir) && tryDirectory(dir, lib, libLen, found)) return true;
  return !bosLocateFile(found, lib, BOS_LOCATE_ZU | BOS_LOCATE_LIBPATH);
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
  if (!libraryFileName(name, suffix, lib)) {
    bosTrace(BOS_TRACE_LIBLOAD, "Unable to open Shared Library: %s\n", name);
    return nullptr;
  }
  bosTrace(BOS_TRACE_LIBLOAD, "LoadLibrary: Searching for %s.\n", lib);

  char path[BOS_NAME_SIZE];
  if (bosLocateFile(path, lib, BOS_LOCATE_ZU | BOS_LOCATE_LIBPATH)) {
    bosTrace(BOS_TRACE_LIBLOAD, "Unable to open Shared Library: %s\n", lib);
    return nullptr;
  }
  return openFound(path, lib);
}

void* bosLoadLibrary(const unsigned short* name, int suffix) {
  char narrow[BOS_NAME_SIZE];
  return narrowName(name, narrow) ? bosLoadLibrary(narrow, suffix) : nullptr;
}

int bosResolveConfiguredLibrary(char* out, const char* name, int suffix) {
  out[0] = 0;
  char lib[BOS_NAME_SIZE];
  if (!name || !libraryFileName(name, suffix, lib)) return 1;
  char found[BOS_NAME_SIZE];
  bool hit;
  if (lib[0] == '/')
    hit = isRegularFile(lib) && (memcpy(found, lib, strlen(lib) + 1), true);
  else
    hit = !strchr(lib, '/') && searchConfigured(lib, found);
  bosTrace(BOS_TRACE_LIBLOAD, hit ? "LoadLibrary: Resolved %s.\n" : "Unable to resolve Shared Library: %s\n", lib);
  if (!hit) return 1;
  memcpy(out, found, strlen(found) + 1);
  return 0;
}

void* bosLoadConfiguredLibrary(const char* name, int suffix) {
  char path[BOS_NAME_SIZE];
  if (bosResolveConfiguredLibrary(path, name, suffix)) return nullptr;
  return openFound(path, name);
}

void* bosLoadConfiguredLibrary(const unsigned short* name, int suffix) {
  char narrow[BOS_NAME_SIZE];
  return narrowName(name, narrow) ? bosLoadConfiguredLibrary(narrow, suffix) : nullptr;
}
