#include "baselogon.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdio>

#include "baseconn.h"
#include "boscatalog.h"
#include "bosload.h"

namespace {
typedef int (*LogonDialog)(void* parent, BaseConnection* connection, unsigned char** text1, unsigned char** text2,
                           unsigned char** text3, unsigned char** text4, unsigned char** text5,
                           unsigned char** text6, unsigned char** text7);

const int32_t kMsgNotLoaded = 7452;
const int32_t kMsgNoEntry = 7453;

// The back end and its entry, each looked up once per process.
pthread_mutex_t logonLock = PTHREAD_MUTEX_INITIALIZER;
void* backend = nullptr;
LogonDialog dialogEntry = nullptr;

void report(int32_t number, const char* a1, const char* a2) {
  char text[ZU_MAX_MESSAGE];
  bosCatalogueText("uxmfrontw", number, a1, a2, text, sizeof text);
  fprintf(stderr, "%s\n", text);
}

// Caller holds logonLock.
int loadLocked() {
  if (backend) return 0;
  // Never the loader's own search: an empty element of its path would be
  // the current directory.
  char path[BOS_NAME_SIZE];
  if (bosResolveConfiguredLibrary(path, BASE_LOGON_BACKEND, 0)) {
    report(kMsgNotLoaded, BASE_LOGON_BACKEND, "not found in the configured library directories");
    return -1;
  }
  dlerror();
  backend = dlopen(path, RTLD_NOW);
  if (!backend) {
    const char* why = dlerror();
    report(kMsgNotLoaded, path, why ? why : "");
    return -1;
  }
  return 0;
}
}  // namespace

int load_backend() {
  pthread_mutex_lock(&logonLock);
  int rc = loadLocked();
  pthread_mutex_unlock(&logonLock);
  return rc;
}

int oraclewp_connect_dialog(void* parent, BaseConnection* connection, unsigned char** text1, unsigned char** text2,
                            unsigned char** text3, unsigned char** text4, unsigned char** text5,
                            unsigned char** text6, unsigned char** text7) {
  // No parent: no display to show a dialog on.
  if (!parent || !connection) return -1;
  pthread_mutex_lock(&logonLock);
  int rc = loadLocked();
  if (!rc && !dialogEntry) {
    dialogEntry = reinterpret_cast<LogonDialog>(dlsym(backend, BASE_LOGON_ENTRY));
    if (!dialogEntry) report(kMsgNoEntry, BASE_LOGON_ENTRY, nullptr);
  }
  LogonDialog entry = dialogEntry;
  pthread_mutex_unlock(&logonLock);
  if (rc || !entry) return -1;
  if (entry(parent, connection, text1, text2, text3, text4, text5, text6, text7)) return -1;
  return connection->setConnectParams(*text1, *text2, *text3, *text4, *text5, *text6, *text7);
}

void baseLogonForget() {
  pthread_mutex_lock(&logonLock);
  backend = nullptr;
  dialogEntry = nullptr;
  pthread_mutex_unlock(&logonLock);
}
