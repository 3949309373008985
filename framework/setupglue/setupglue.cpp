// The setup bridge: the installer's arguments as a record and a list, the
// setup library loaded by the caller's name, and the one writer of a data
// source into the ODBC configuration files.
#include "setupglue.h"

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#include <dlfcn.h>
#include <fcntl.h>
#include <odbcinst.h>
#include <pthread.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "boscatalog.h"
#include "bosload.h"
#include "zuerror.h"

// unixODBC's own names of the files it writes (libodbcinst exports them).
extern "C" BOOL _odbcinst_UserINI(char* path, BOOL verify);
extern "C" BOOL _odbcinst_SystemINI(char* path, BOOL verify);

namespace {
typedef int (*InvokeBackend)(void* parent, driverDSNName* record, nd* list);

// The setup library and its entry, each looked up once per process.
pthread_mutex_t setupLock = PTHREAD_MUTEX_INITIALIZER;
void* setupLibrary = nullptr;
InvokeBackend invokeEntry = nullptr;

const char kOdbcIni[] = "odbc.ini";
const char kOdbcInstIni[] = "odbcinst.ini";
const char kDataSources[] = "ODBC Data Sources";
// Room for the key names of one section, NUL-separated.
const int kSectionSize = 64 * 1024;

// Copies text when it fits a field of size bytes with its NUL.
bool copyField(char* field, size_t size, const char* text) {
  size_t n = strnlen(text, size);
  if (n >= size) return false;
  memcpy(field, text, n + 1);
  return true;
}

bool lineSafe(const char* text) { return !strpbrk(text, "\r\n"); }

// A section name the installer writes back as it was given.
bool validSectionName(const char* name) {
  return *name && lineSafe(name) && !strpbrk(name, "[]") && SQLValidDSN(name);
}

struct Section {
  bool exists = false;
  std::string listed;  // the [ODBC Data Sources] entry, when it had one
  bool hasListed = false;
  std::vector<std::pair<std::string, std::string>> keys;
};

// A section's keys and values as stored, for putting them back.
// A file that is not there yet has no section.
bool readSection(const char* section, const char* file, bool listed, Section* out) {
  std::vector<char> names(kSectionSize);
  int n = SQLGetPrivateProfileString(section, nullptr, "", names.data(), kSectionSize, file);
  if (n < 0) return true;
  if (n >= kSectionSize - 1) return false;
  std::vector<char> value(kSectionSize);
  for (const char* k = names.data(); *k; k += strlen(k) + 1) {
    SQLGetPrivateProfileString(section, k, "", value.data(), static_cast<int>(value.size()), file);
    out->keys.emplace_back(k, value.data());
  }
  out->exists = !out->keys.empty();
  if (listed) {
    value[0] = 0;
    SQLGetPrivateProfileString(kDataSources, section, "\x01", value.data(), static_cast<int>(value.size()), file);
    out->hasListed = strcmp(value.data(), "\x01") != 0;
    if (out->hasListed) out->listed = value.data();
    out->exists = out->exists || out->hasListed;
  }
  return true;
}

void restoreSection(const char* section, const char* file, const Section& saved) {
  if (!saved.exists) return;
  for (auto& kv : saved.keys) SQLWritePrivateProfileString(section, kv.first.c_str(), kv.second.c_str(), file);
  if (saved.hasListed) SQLWritePrivateProfileString(kDataSources, section, saved.listed.c_str(), file);
}

bool writeKeys(nd* list, const driverDSNName* r) {
  bool fileDsn = r->fileDsnFlag == 1;
  bool first = true;
  for (nd* node = list; node; node = node->next) {
    if (!strcmp(node->key, "DSN")) continue;
    BOOL ok;
    if (fileDsn) {
      ok = SQLWritePrivateProfileString("ODBC", node->key, node->value, r->fileDsnPath);
    } else if (first && strlen(node->key) + strlen(node->value) + 2 < SETUP_LONGEST_LINE) {
      // The first value goes out with a line feed, as stored files have it
      // (not where the line feed would make it too long for unixODBC).
      std::string value = std::string(node->value) + "\n";
      ok = SQLWritePrivateProfileString(r->dsnName, node->key, value.c_str(), kOdbcIni);
    } else {
      ok = SQLWritePrivateProfileString(r->dsnName, node->key, node->value, kOdbcIni);
    }
    first = false;
    if (!ok) return false;
  }
  if (fileDsn) return SQLWritePrivateProfileString("ODBC", "Driver", r->driverDescription, r->fileDsnPath);
  return SQLWritePrivateProfileString(kDataSources, r->dsnName, r->driverDescription, kOdbcIni) &&
         SQLWritePrivateProfileString(r->dsnName, "Driver", r->driverLibraryPath, kOdbcIni);
}

// What a refusal names: a key or a data-source name, cut to the room.
void refuse(SetupRefusal* why, char* what, SetupRefusal reason, const char* name) {
  *why = reason;
  snprintf(what, SETUP_KEY_SIZE, "%s", name);
}

// Keys and values that would add lines or sections of their own.
bool listSafe(const nd* list, SetupRefusal* why, char* what) {
  for (; list; list = list->next) {
    if (!*list->key || !lineSafe(list->key) || strpbrk(list->key, "[]=")) {
      refuse(why, what, SETUP_REFUSED_NAME, list->key);
      return false;
    }
    if (!lineSafe(list->value)) {
      refuse(why, what, SETUP_REFUSED_LINE_BREAK, list->key);
      return false;
    }
    // unixODBC reads past its buffer on a longer line and cuts it when it
    // rewrites the file.
    if (strlen(list->key) + 1 + strlen(list->value) >= SETUP_LONGEST_LINE) {
      refuse(why, what, SETUP_REFUSED_LONG_VALUE, list->key);
      return false;
    }
  }
  return true;
}

// The section and its [ODBC Data Sources] entry (the installer's remove
// leaves the entry behind).
bool removeDsn(const char* name) {
  return SQLRemoveDSNFromIni(name) && SQLWritePrivateProfileString(kDataSources, name, nullptr, kOdbcIni);
}

// The installer creates a missing file (on a read too) with the process's
// umask (0644 under 022) and keeps an existing file's mode: a file about
// to hold a stored password is made first, privately. An existing one is left as
// it is; a failure here is the installer's to report when it writes.
void createPrivateIfMissing(const char* path) {
  if (!path || path[0] != '/') return;
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

// The odbc.ini the installer writes under its configuration mode.
void createPrivateDataSources() {
  UWORD mode = ODBC_BOTH_DSN;
  if (!SQLGetConfigMode(&mode)) return;
  char path[FILENAME_MAX + 1] = {};
  BOOL found = mode == ODBC_SYSTEM_DSN ? _odbcinst_SystemINI(path, FALSE) : _odbcinst_UserINI(path, FALSE);
  if (found) createPrivateIfMissing(path);
}

int applyFileDsn(nd* list, driverDSNName* r, SetupRefusal* why, char* what) {
  const char* path = r->fileDsnPath;
  // A relative name is refused: the installer puts the file in its own
  // directory (made with the umask) while the keys, written by name, land in
  // the user's data-source file.
  if (path[0] != '/' || !lineSafe(path)) {
    refuse(why, what, SETUP_REFUSED_NAME, path);
    return 0;
  }
  // Before the first installer call: even a read creates a missing file.
  createPrivateIfMissing(path);
  Section saved;
  if (!readSection("ODBC", path, false, &saved)) return 0;
  SQLWriteFileDSN(path, "ODBC", nullptr, nullptr);
  if (writeKeys(list, r)) return 1;
  SQLWriteFileDSN(path, "ODBC", nullptr, nullptr);
  restoreSection("ODBC", path, saved);
  return 0;
}

int applyDsn(nd* list, driverDSNName* r, SetupRefusal* why, char* what) {
  const char* name = r->dsnName;
  if (!validSectionName(name)) {
    refuse(why, what, SETUP_REFUSED_NAME, name);
    return 0;
  }
  // No section can have an invalid previous name: moving away from one is
  // a plain add of the new name.
  bool renamed = *r->previousDsnName && strcmp(r->previousDsnName, name) != 0 &&
                 lineSafe(r->previousDsnName) && !strpbrk(r->previousDsnName, "[]");
  // Before the first installer call: even a read creates a missing file.
  createPrivateDataSources();
  // Both sections as stored: the new name's is replaced, the old one goes
  // only once the new one is complete.
  Section savedNew, savedOld;
  if (!readSection(name, kOdbcIni, true, &savedNew) ||
      (renamed && !readSection(r->previousDsnName, kOdbcIni, true, &savedOld)))
    return 0;
  if (savedNew.exists && !removeDsn(name)) return 0;
  if (!writeKeys(list, r)) {
    removeDsn(name);
    restoreSection(name, kOdbcIni, savedNew);
    return 0;
  }
  if (renamed && savedOld.exists && !removeDsn(r->previousDsnName)) return 0;
  // The next save of this dialog replaces what this one wrote.
  memcpy(r->previousDsnName, name, strlen(name) + 1);
  return 1;
}

// unixODBC refuses codes outside its own range: report whether it took it.
bool postInstallerError(DWORD code, const char* text) { return SQLPostInstallerError(code, text) == SQL_SUCCESS; }

// A record of the glue's own list as the installer takes it: the general
// error code, the record's number leading its text.
bool postRecord(ZuError* e) {
  const int32_t number = e->nativeError ? e->nativeError : e->number;
  const unsigned char* t = e->getErrorText();
  std::string text = t ? reinterpret_cast<const char*>(t) : "";
  const std::string lead = std::to_string(number);
  // A catalogue text may already begin with its number.
  const bool led = text.compare(0, lead.size(), lead) == 0 &&
                   (text.size() == lead.size() || !isdigit(static_cast<unsigned char>(text[lead.size()])));
  if (!led) text = lead + (text.empty() ? "" : ": " + text);
  return postInstallerError(ODBC_ERROR_GENERAL_ERR, text.c_str());
}

// Declared after the list, so it runs first: the list is never destroyed
// while it is still the thread's current one, whatever path leaves.
struct CurrentList {
  explicit CurrentList(ZuErrorList* list) { ZuErrorKeeper::setErrorList(list); }
  ~CurrentList() { ZuErrorKeeper::giveUpErrorList(); }
  CurrentList(const CurrentList&) = delete;
  CurrentList& operator=(const CurrentList&) = delete;
};

// The setup library of a caller: its base name, "s" dropped, "r" added.
// False when it does not fit size bytes.
bool setupLibraryName(const unsigned char* callerBaseName, char* name, size_t size) {
  const char* base = reinterpret_cast<const char*>(callerBaseName);
  size_t n = base ? strnlen(base, size) : size;
  if (n + 1 >= size) return false;
  memcpy(name, base, n);
  if (n && name[n - 1] == 's') n--;
  name[n++] = 'r';
  name[n] = 0;
  return true;
}

int removeDataSource(const char* attributes) {
  nd* list = nullptr;
  if (convertAttributeStringToLinkedList(&list, attributes)) {
    postInstallerError(ODBC_ERROR_INVALID_KEYWORD_VALUE, "malformed attribute string");
    return FALSE;
  }
  const char* name = getValueOfKey(list, "DSN");
  BOOL ok = FALSE;
  if (!name || !validSectionName(name))
    postInstallerError(ODBC_ERROR_INVALID_NAME, "no valid data source name");
  else
    ok = removeDsn(name);
  FreeLinkedList(list);
  return ok;
}
}  // namespace

driverDSNName* PopulateDriverDSNStruct(const char* driverDescription, char*, unsigned short request, char* dsnName,
                                       const char*, int fileDsnFlag, const char* fileDsnPath) {
  auto* r = static_cast<driverDSNName*>(calloc(1, sizeof(driverDSNName)));
  if (!r) return nullptr;
  bool ok = true;
  if (driverDescription) {
    ok = copyField(r->driverDescription, sizeof r->driverDescription, driverDescription);
    // A path cut to the field would name another file.
    if (ok) {
      char path[SETUP_NAME_SIZE + 1];
      int n = SQLGetPrivateProfileString(driverDescription, "Driver", "", path, sizeof path, kOdbcInstIni);
      ok = n >= 0 && copyField(r->driverLibraryPath, sizeof r->driverLibraryPath, path);
    }
  }
  r->request = request;
  if (ok && dsnName) ok = copyField(r->dsnName, sizeof r->dsnName, dsnName);
  r->fileDsnFlag = fileDsnFlag;
  if (ok && fileDsnFlag == 1 && fileDsnPath) ok = copyField(r->fileDsnPath, sizeof r->fileDsnPath, fileDsnPath);
  if (!ok) {
    free(r);
    return nullptr;
  }
  return r;
}

void FreeDriverDsnStruct(driverDSNName* record) { free(record); }

int convertAttributeStringToLinkedList(nd** head, const char* attributes) {
  *head = nullptr;
  if (!attributes) return 0;
  for (const char* pair = attributes; *pair; pair += strlen(pair) + 1) {
    // From the second byte: a key is never empty.
    const char* eq = strchr(pair + 1, '=');
    size_t keyLength = eq ? static_cast<size_t>(eq - pair) : 0;
    nd* node = eq && keyLength < SETUP_KEY_SIZE && strlen(eq + 1) < SETUP_VALUE_SIZE
                   ? static_cast<nd*>(malloc(sizeof(nd)))
                   : nullptr;
    if (!node) {
      FreeLinkedList(*head);
      *head = nullptr;
      return 1;
    }
    memcpy(node->key, pair, keyLength);
    node->key[keyLength] = 0;
    memcpy(node->value, eq + 1, strlen(eq + 1) + 1);
    AddNodeToList(head, node);
  }
  return 0;
}

char* getValueOfKey(nd* head, const char* key) {
  for (; head; head = head->next)
    if (!strcmp(head->key, key)) return head->value;
  return nullptr;
}

void AddNodeToList(nd** head, nd* node) {
  node->next = nullptr;
  nd** tail = head;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
}

void FreeLinkedList(nd* head) {
  while (head) {
    nd* next = head->next;
    free(head);
    head = next;
  }
}

int loadResourceLib(unsigned char* name) {
  pthread_mutex_lock(&setupLock);
  if (!setupLibrary) setupLibrary = bosLoadConfiguredLibrary(reinterpret_cast<const char*>(name), 0);
  int rc = setupLibrary ? 0 : 1;
  pthread_mutex_unlock(&setupLock);
  return rc;
}

int callBackendFunc(void* parent, driverDSNName* record, nd* list) {
  pthread_mutex_lock(&setupLock);
  if (setupLibrary && !invokeEntry) invokeEntry = reinterpret_cast<InvokeBackend>(dlsym(setupLibrary, "invokeBackend"));
  InvokeBackend entry = invokeEntry;
  pthread_mutex_unlock(&setupLock);
  if (!entry) {
    char text[ZU_MAX_MESSAGE];
    bosCatalogueText("uxmfront", SETUP_MSG_NO_ENTRY, "invokeBackend", nullptr, text, sizeof text);
    addDatabaseError(static_cast<uint16_t>(SETUP_MSG_NO_ENTRY), SETUP_MSG_NO_ENTRY,
                     reinterpret_cast<const unsigned char*>(text), ZU_ERROR, zuCPUTF8);
    // Never handed over: ours to free.
    FreeDriverDsnStruct(record);
    FreeLinkedList(list);
    return 1;
  }
  return entry(parent, record, list) ? 1 : 0;
}

namespace {
// The setup library's entry was found, so a failure came from its dialog.
bool dialogReached() {
  pthread_mutex_lock(&setupLock);
  bool reached = invokeEntry != nullptr;
  pthread_mutex_unlock(&setupLock);
  return reached;
}
}  // namespace

int motifbackend_invoke_dialog(void* parent, driverDSNName* record, nd* list, const unsigned char* callerBaseName) {
  char name[SETUP_NAME_SIZE];
  if (!setupLibraryName(callerBaseName, name, sizeof name)) {
    FreeDriverDsnStruct(record);
    FreeLinkedList(list);
    return 1;
  }
  if (loadResourceLib(reinterpret_cast<unsigned char*>(name))) {
    FreeDriverDsnStruct(record);
    FreeLinkedList(list);
    return 1;
  }
  return callBackendFunc(parent, record, list);
}

int applyChanges(nd** list, driverDSNName** record, SetupRefusal* why, char* what) {
  SetupRefusal ignoredWhy;
  char ignoredWhat[SETUP_KEY_SIZE];
  if (!why) why = &ignoredWhy;
  if (!what) what = ignoredWhat;
  *why = SETUP_WRITE_FAILED;
  what[0] = 0;
  if (!record || !*record) return 0;
  driverDSNName* r = *record;
  if (r->request != ODBC_ADD_DSN && r->request != ODBC_CONFIG_DSN) return 1;
  nd* head = list ? *list : nullptr;
  if (!listSafe(head, why, what)) return 0;
  return r->fileDsnFlag == 1 ? applyFileDsn(head, r, why, what) : applyDsn(head, r, why, what);
}

int applyChanges(nd** list, driverDSNName** record) { return applyChanges(list, record, nullptr, nullptr); }

namespace {
bool appendNode(nd** list, const char* key, const char* value) {
  auto* node = static_cast<nd*>(malloc(sizeof(nd)));
  if (!node) return false;
  if (!copyField(node->key, sizeof node->key, key) || !copyField(node->value, sizeof node->value, value)) {
    free(node);
    return false;
  }
  AddNodeToList(list, node);
  return true;
}

// What an administrator is told of a stored key that does not fit a node.
std::string tooLong(const char* dsn, const std::string& key, size_t size, bool isValue) {
  const size_t shown = 48;
  std::string name = key.size() > shown ? key.substr(0, shown) + "..." : key;
  std::string text = "the stored data source \"" + std::string(dsn) + "\" holds ";
  if (isValue)
    return text + "a value of " + std::to_string(size) + " bytes for the key \"" + name +
           "\": a value of 1024 bytes or more cannot be configured here; shorten it in odbc.ini";
  return text + "the key \"" + name + "\" of " + std::to_string(size) +
         " bytes: a key of 512 bytes or more cannot be configured here; shorten or remove it in odbc.ini";
}

// Configuring a stored data source starts from its section: the attribute
// string's keys override the stored values, and stored keys the dialog has
// no field for go back as they were. False (nothing changed) when the
// section cannot be read or a stored key or value does not fit a node;
// *why then says which (empty when it could not be read).
bool mergeStored(nd** list, std::string* why) {
  const char* name = getValueOfKey(*list, "DSN");
  if (!name || !validSectionName(name)) return true;
  // Before the first installer call: even a read creates a missing file.
  createPrivateDataSources();
  Section stored;
  if (!readSection(name, kOdbcIni, false, &stored)) return false;
  if (stored.keys.empty()) return true;
  auto given = [&](const char* key) -> const nd* {
    for (const nd* n = *list; n; n = n->next)
      if (!strcasecmp(n->key, key)) return n;
    return nullptr;
  };
  nd* merged = nullptr;
  bool ok = appendNode(&merged, "DSN", name);
  for (auto& kv : stored.keys) {
    if (!ok) break;
    if (!strcasecmp(kv.first.c_str(), "DSN") || !strcasecmp(kv.first.c_str(), "Driver")) continue;
    const nd* over = given(kv.first.c_str());
    if (kv.first.size() >= SETUP_KEY_SIZE || (!over && kv.second.size() >= SETUP_VALUE_SIZE)) {
      const bool isValue = kv.first.size() < SETUP_KEY_SIZE;
      *why = tooLong(name, kv.first, isValue ? kv.second.size() : kv.first.size(), isValue);
      ok = false;
      break;
    }
    ok = appendNode(&merged, over ? over->key : kv.first.c_str(), over ? over->value : kv.second.c_str());
  }
  for (const nd* n = *list; ok && n; n = n->next) {
    if (!strcasecmp(n->key, "DSN")) continue;
    bool wasStored = false;
    for (auto& kv : stored.keys) wasStored = wasStored || !strcasecmp(kv.first.c_str(), n->key);
    if (!wasStored) ok = appendNode(&merged, n->key, n->value);
  }
  for (auto& kv : stored.keys) std::fill(kv.second.begin(), kv.second.end(), '\0');
  if (!ok) {
    FreeLinkedList(merged);
    return false;
  }
  FreeLinkedList(*list);
  *list = merged;
  return true;
}

// reachedLibrary: the request got past its own checks to the setup library.
int configure(void* parent, uint16_t request, const char* driverDescription, const char* attributes,
              const unsigned char* callerBaseName, const char* fileDsnPath, bool* reachedLibrary) {
  *reachedLibrary = false;
  if (request == ODBC_REMOVE_DSN) return removeDataSource(attributes);
  if (request != ODBC_ADD_DSN && request != ODBC_CONFIG_DSN) {
    postInstallerError(ODBC_ERROR_INVALID_REQUEST_TYPE, "request not supported");
    return FALSE;
  }
  driverDSNName* record =
      PopulateDriverDSNStruct(driverDescription, nullptr, request, nullptr, attributes, fileDsnPath ? 1 : 0,
                              fileDsnPath);
  if (!record) {
    postInstallerError(ODBC_ERROR_INVALID_NAME, "record not built: a name too long for its field, or no memory");
    return FALSE;
  }
  nd* list = nullptr;
  if (convertAttributeStringToLinkedList(&list, attributes)) {
    FreeDriverDsnStruct(record);
    postInstallerError(ODBC_ERROR_INVALID_KEYWORD_VALUE,
                       "attribute without '=', key of 512 bytes or more, or value of 1024 bytes or more");
    return FALSE;
  }
  std::string why;
  if (request == ODBC_CONFIG_DSN && !fileDsnPath && !mergeStored(&list, &why)) {
    FreeDriverDsnStruct(record);
    FreeLinkedList(list);
    postInstallerError(ODBC_ERROR_REQUEST_FAILED,
                       why.empty() ? "the stored data source could not be read (no memory, or too many keys)"
                                   : why.c_str());
    return FALSE;
  }
  *reachedLibrary = true;
  return motifbackend_invoke_dialog(parent, record, list, callerBaseName) ? FALSE : TRUE;
}
}  // namespace

int setupConfigDSN(void* parent, uint16_t request, const char* driverDescription, const char* attributes,
                   const unsigned char* callerBaseName, const char* fileDsnPath) {
  bool reachedLibrary = false;
  return configure(parent, request, driverDescription, attributes, callerBaseName, fileDsnPath, &reachedLibrary);
}

int driverConfigDSN(void* parent, uint16_t request, const char* driverDescription, const char* attributes,
                    const unsigned char* callerBaseName, int isFileDsn, const char* fileDsnPath) {
  try {
    ZuErrorList list(nullptr, 1);
    CurrentList current(&list);
    // The installer loads the driver with no environment: without its
    // catalogue every record would read as its bare number, the loader's
    // path and reason lost. Opened before the setup library is loaded; one
    // an environment of this process opened stays open.
    int catalogueUses = 0;
    if (!bosResourceDLLOpen()) {
      bosSetInstallDir(nullptr);
      bosLoadResourceDLL(reinterpret_cast<const char*>(callerBaseName), 0, nullptr, &catalogueUses);
    }
    struct Catalogue {
      int* uses;
      ~Catalogue() {
        if (*uses) bosFreeResourceDLL(nullptr, uses);
      }
    } catalogue{&catalogueUses};
    bool reachedLibrary = false;
    int rc = configure(parent, request, driverDescription, attributes, callerBaseName,
                       isFileDsn ? (fileDsnPath ? fileDsnPath : "") : nullptr, &reachedLibrary);
    ZUSIZE_T posted = 0;
    for (ZUSIZE_T i = 0; i < list.getCount(); i++) posted += postRecord(list.errorAt(i)) ? 1 : 0;
    // A dialog that refused without a record of its own and had no window
    // to show on: that is what failed, not the setup library.
    if (!rc && !posted && reachedLibrary && !parent && dialogReached()) {
      postInstallerError(ODBC_ERROR_INVALID_HWND,
                         "no window handle: the setup dialog needs a widget of a Motif application whose display "
                         "is open (unixODBC's odbcinst and isql pass none)");
      return rc;
    }
    // A setup library that is missing or refuses without a record of its
    // own: the installer is still told the request failed and why.
    if (!rc && !posted && reachedLibrary) {
      char name[SETUP_NAME_SIZE] = "";
      setupLibraryName(callerBaseName, name, sizeof name);
      const std::string text = std::string("the setup library ") + name +
                               " was not found in the configured library directories, lacks its entry, or its "
                               "dialog did not complete";
      postInstallerError(ODBC_ERROR_REQUEST_FAILED, text.c_str());
    }
    return rc;
  } catch (...) {
    // No exception leaves an installer entry point.
    return FALSE;
  }
}

void setupGlueForget() {
  pthread_mutex_lock(&setupLock);
  setupLibrary = nullptr;
  invokeEntry = nullptr;
  pthread_mutex_unlock(&setupLock);
}
