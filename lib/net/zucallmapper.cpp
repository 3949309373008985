#include "zucallmapper.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "zuarray.h"
#include "zuerror.h"
#include "zulock.h"
#include "zumemory.h"

namespace {

// Every mapper that was bound, in the order of binding; they live until exit
// and their libraries stay loaded.
struct MapperCache {
  ZuCriticalSection lock;
  ZuArray mappers;
};

MapperCache& cache() {
  static MapperCache* c = new MapperCache;  // never destroyed: wrappers may run during exit
  return *c;
}

// The system's library directories, searched for a bare name when the
// loader's own search could reach the current directory.
const char* const kSystemLibraryDirs[] = {
#if defined(__x86_64__)
    "/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu",
#endif
    "/lib64", "/usr/lib64", "/lib", "/usr/lib", "/usr/local/lib"};

// Opens dir/name when it is a readable regular file; null otherwise.
void* openIn(const char* dir, size_t dirLength, const char* name) {
  char path[2 * ZU_LIBNAME_MAX + 2];
  size_t nameLength = strlen(name);
  if (dirLength + 1 + nameLength >= sizeof path) return nullptr;
  memcpy(path, dir, dirLength);
  path[dirLength] = '/';
  memcpy(path + dirLength + 1, name, nameLength + 1);
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || access(path, R_OK) != 0) return nullptr;
  return dlopen(path, RTLD_NOW);
}

// Opens a library. A name with a '/' is opened as it stands. A bare name goes
// to the loader's search unless LD_LIBRARY_PATH has an empty or relative entry,
// which the loader takes as the current directory: then only the absolute
// entries and the system's directories are searched, and the file is opened by
// its path. Null when nothing was found or loaded.
void* openLibrary(const char* name) {
  if (strchr(name, '/')) return dlopen(name, RTLD_NOW);
  const char* env = getenv("LD_LIBRARY_PATH");
  bool unsafe = false;
  for (const char* p = env; p && !unsafe;) {
    size_t n = strcspn(p, ":;");
    if (n == 0 || p[0] != '/') unsafe = true;
    if (!p[n]) break;
    p += n + 1;
  }
  if (!unsafe) return dlopen(name, RTLD_NOW);
  for (const char* p = env; p;) {
    size_t n = strcspn(p, ":;");
    if (n && p[0] == '/') {
      if (void* h = openIn(p, n, name)) return h;
    }
    if (!p[n]) break;
    p += n + 1;
  }
  for (const char* dir : kSystemLibraryDirs) {
    if (void* h = openIn(dir, strlen(dir), name)) return h;
  }
  return nullptr;
}

}  // namespace

CallMapper::CallMapper() { libraryName[0] = 0; }

CallMapper::~CallMapper() {
  ramFree(entryPoints);
  entryPoints = nullptr;
  initialized = 0;
}

int CallMapper::setDLLName(const unsigned char* name) {
  if (libraryHandle || !name) return 1;
  size_t n = strnlen(reinterpret_cast<const char*>(name), ZU_LIBNAME_MAX + 1);
  if (n > ZU_LIBNAME_MAX) return 1;
  memcpy(libraryName, name, n);
  libraryName[n] = 0;
  return 0;
}

int CallMapper::initialize() {
  if (libraryHandle || !functionList) return 1;
  libraryHandle = openLibrary(reinterpret_cast<const char*>(libraryName));
  if (!libraryHandle) {
    if (ZuError* e = addError(2733)) *e << libraryName;
    return 1;
  }
  ramFree(entryPoints);
  entryPoints = static_cast<void**>(ramCalloc(functionList->count ? functionList->count : 1, sizeof(void*)));
  if (!entryPoints) {
    ramAddMemoryError();
    return 1;
  }
  for (uint32_t i = 0; i < functionList->count; i++) {
    const ZuFunctionEntry& fe = functionList->entries[i];
    if (setDLLEntryPoint(reinterpret_cast<const unsigned char*>(fe.name), fe.slot)) return 1;
  }
  initialized = 1;
  return 0;
}

int CallMapper::setDLLEntryPoint(const unsigned char* function, uint32_t slot) {
  if (!libraryHandle || !functionList || !entryPoints || slot >= functionList->count) return 1;
  dlerror();
  void* address = dlsym(libraryHandle, reinterpret_cast<const char*>(function));
  if (!address) {
    if (ZuError* e = addError(2734)) *e << function << libraryName;
    return 1;
  }
  entryPoints[slot] = address;
  return 0;
}

UtlLibCallMapper::~UtlLibCallMapper() {
  ramFree(libraryName);
  libraryName = nullptr;
}

int UtlLibCallMapper::bind(const unsigned char* name, const ZuFunctionList* list) {
  if (!name) return 1;
  size_t n = strnlen(reinterpret_cast<const char*>(name), ZU_LIBNAME_MAX + 1);
  if (n > ZU_LIBNAME_MAX) return 1;
  auto* copy = static_cast<unsigned char*>(ramMalloc(n + 1));
  if (!copy) {
    ramAddMemoryError();
    return 1;
  }
  memcpy(copy, name, n + 1);
  ramFree(libraryName);
  libraryName = copy;
  functionList = list;
  return initialize();
}

int UtlLibCallMapper::initialize() {
  if (!libraryName || !functionList) return 1;
  MapperCache& c = cache();
  ZuCritGuard guard(c.lock);
  for (ZUSIZE_T i = 0; i < c.mappers.getCount(); i++) {
    auto* m = static_cast<CallMapper*>(c.mappers.at(i));
    if (m->functionList == functionList &&
        strcmp(reinterpret_cast<const char*>(m->libraryName), reinterpret_cast<const char*>(libraryName)) == 0) {
      mapper = m;
      return 0;
    }
  }
  auto* m = new CallMapper;
  if (!m) return 1;
  m->setFunctionList(functionList);
  if (m->setDLLName(libraryName) || m->initialize() || c.mappers.add(m)) {
    delete m;
    return 1;
  }
  mapper = m;
  return 0;
}

uint32_t zuCallMapperCacheCount() {
  MapperCache& c = cache();
  ZuCritGuard guard(c.lock);
  return c.mappers.getCount();
}
