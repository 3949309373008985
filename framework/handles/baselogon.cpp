/*
 * Finds a logon back end's library on first use, looks up its dialog entry, runs that dialog for a
 * connection and passes the confirmed texts on to the connection. The library handle and the entry
 * are cached in the BaseLogonBackend, and logonLock covers reading and filling both. Only success
 * is cached, so a call after a failure tries again. The dialog itself runs after the lock is
 * released, so a waiting user does not block other threads here.
 */
#include "baselogon.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdio>

#include "baseconn.h"
#include "boscatalog.h"
#include "bosload.h"
#include "zumemory.h"

BaseLogonBackend baseLogonOracle = {BASE_LOGON_BACKEND, BASE_LOGON_ENTRY, "uxmfrontw", nullptr, nullptr};

namespace {
typedef int (*LogonDialog)(void* parent, BaseConnection* connection, unsigned char** text1, unsigned char** text2,
                           unsigned char** text3, unsigned char** text4, unsigned char** text5,
                           unsigned char** text6, unsigned char** text7);

const int32_t kMsgNotLoaded = 7452;
const int32_t kMsgNoEntry = 7453;

// Guards every back end's library and entry.
pthread_mutex_t logonLock = PTHREAD_MUTEX_INITIALIZER;

void report(const BaseLogonBackend* b, int32_t number, const char* a1, const char* a2) {
  char text[ZU_MAX_MESSAGE];
  bosCatalogueText(b->catalogue, number, a1, a2, text, sizeof text);
  fprintf(stderr, "%s\n", text);
}

// Caller holds logonLock.
int loadLocked(BaseLogonBackend* b) {
  if (b->library) return 0;
  // Never the loader's own search: an empty element of its path would be
  // the current directory.
  char path[BOS_NAME_SIZE];
  if (bosResolveConfiguredLibrary(path, b->file, 0)) {
    report(b, kMsgNotLoaded, b->file, "not found in the configured library directories");
    return -1;
  }
  // Drops an error text left by an earlier dl call, so that the one read below belongs to this
  // dlopen.
  dlerror();
  // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, instead of while the
  // dialog runs.
  b->library = dlopen(path, RTLD_NOW);
  if (!b->library) {
    const char* why = dlerror();
    report(b, kMsgNotLoaded, path, why ? why : "");
    return -1;
  }
  return 0;
}
}  // namespace

int baseLogonLoad(BaseLogonBackend* b) {
  pthread_mutex_lock(&logonLock);
  int rc = loadLocked(b);
  pthread_mutex_unlock(&logonLock);
  return rc;
}

void* baseLogonEntry(BaseLogonBackend* b) {
  pthread_mutex_lock(&logonLock);
  int rc = loadLocked(b);
  // A zero rc means the library is set, so dlsym gets a valid handle. A missing entry stays null
  // and is looked up and reported again on the next call.
  if (!rc && !b->function) {
    b->function = dlsym(b->library, b->entry);
    if (!b->function) report(b, kMsgNoEntry, b->entry, nullptr);
  }
  void* entry = rc ? nullptr : b->function;
  pthread_mutex_unlock(&logonLock);
  return entry;
}

int load_backend() { return baseLogonLoad(&baseLogonOracle); }

int oraclewp_connect_dialog(void* parent, BaseConnection* connection, unsigned char** text1, unsigned char** text2,
                            unsigned char** text3, unsigned char** text4, unsigned char** text5,
                            unsigned char** text6, unsigned char** text7) {
  // No parent: no display to show a dialog on.
  if (!parent || !connection) return BASE_LOGON_NO_DIALOG;
  auto entry = reinterpret_cast<LogonDialog>(baseLogonEntry(&baseLogonOracle));
  if (!entry) return BASE_LOGON_NO_DIALOG;
  const int back = entry(parent, connection, text1, text2, text3, text4, text5, text6, text7);
  if (back == -1) return -1;
  if (back) {
    // The back end's OK ran out of memory; its own list is not ours.
    ramAddMemoryError();
    return 1;
  }
  connection->restartLoginDeadline();
  // The texts are read through the pointers only now, because the dialog may have replaced them.
  return connection->setConnectParams(*text1, *text2, *text3, *text4, *text5, *text6, *text7);
}

// Both fields go together: an entry left behind would be returned after a reload without a new
// lookup.
void baseLogonForget(BaseLogonBackend* b) {
  pthread_mutex_lock(&logonLock);
  b->library = nullptr;
  b->function = nullptr;
  pthread_mutex_unlock(&logonLock);
}

void baseLogonForget() { baseLogonForget(&baseLogonOracle); }
