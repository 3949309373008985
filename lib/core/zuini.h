// INI configuration store: one shared in-memory copy of each file per
// process, the profile functions over it and ZuIni for callers that keep a
// file open.
#pragma once
#include <cstdint>

#include "zuarray.h"
#include "zulock.h"
#include "zuobject.h"
#include "zutypes.h"

// Error added by ZuIni operations on an object that is not open.
const uint16_t ZU_ERR_INI_NOT_OPEN = 2717;
// Errors of writes that are refused: a key, a value or a section name that
// would not read back as written (parameters: the key or section, the file),
// and a file whose lock did not come within the wait (the file, seconds).
const uint16_t ZU_ERR_INI_KEY = 2770;
const uint16_t ZU_ERR_INI_VALUE = 2771;
const uint16_t ZU_ERR_INI_SECTION = 2772;
const uint16_t ZU_ERR_INI_LOCK = 2773;

// How long a write waits for the lock of its file, in milliseconds.
extern uint32_t zuIniLockWaitMs;
// Lookups by name go through an index of sections and keys built when a
// text is loaded; cleared, they scan the text as writes do. Both give the
// same results (the tests hold them against each other).
extern bool zuIniIndexed;

// Open modes of the caches.
enum : uint32_t {
  ZU_INI_READ = 0,
  ZU_INI_CREATE = 0x0004  // create the file (mode 0600) when missing
};

// What identifies one version of a file on disk. A rewrite replaces the file
// by rename, so the inode changes as well as the nanosecond time.
struct ZuIniStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t modifiedNs = 0;
  uint32_t size = 0;
  bool operator==(const ZuIniStamp& o) const {
    return device == o.device && inode == o.inode && modifiedNs == o.modifiedNs && size == o.size;
  }
  bool operator!=(const ZuIniStamp& o) const { return !(*this == o); }
};

struct ZuIniIndex;

class ZuIniFileCache : public ZuObject {
 public:
  ZuIniFileCache();
  ~ZuIniFileCache() override;

  // 0 when loaded (or a missing driver file accepted as empty), 1 on failure.
  int bosZuIniOpen(const char* name, uint32_t mode);
  // section null lists the sections, key null the section's keys. seen:
  // the file's status the caller has just read (null: the lookup reads it).
  int32_t bosGetProfileString(const char* section, const char* key, const char* def, char* buffer, ZUSIZE_T size,
                              const ZuIniStamp* seen = nullptr);
  // size in units.
  int32_t bosGetProfileStringW(const unsigned short* section, const unsigned short* key, const unsigned short* def,
                               unsigned short* buffer, ZUSIZE_T size, const ZuIniStamp* seen = nullptr);
  uint32_t bosGetProfileInt(const char* section, const char* key, uint32_t def, const ZuIniStamp* seen = nullptr);
  int32_t bosGetProfileSection(const char* section, char* buffer, ZUSIZE_T size, const ZuIniStamp* seen = nullptr);
  // key null deletes the section, value null the entry. 1 on success, 0 on failure.
  int bosPutProfileString(const char* section, const char* key, const char* value);
  // 0 when the text is current (reloaded when the file changed), 1 otherwise.
  int proFileSync();
  void incrementUseCount();
  uint32_t decrementUseCount();
  void Close();

  int descriptor = 0;
  uint32_t openMode = 0;
  char* fileName = nullptr;   // resolved full path
  ZuIniStamp stamp;           // of the loaded text; zero forces a reload
  uint32_t useCount = 1;
  char* text = nullptr;       // whole file plus NUL
  uint32_t size = 0;          // bytes of text
  int state = 0;              // 1 = loaded
  uint32_t changeCount = 0;   // raised by every load, reload and rewrite
  ZuSemaphore lock;

 private:
  // Forgets the file and its text (the caller holds lock).
  void clearLocked();
  // seen: the file's status if the caller has it.
  int syncLocked(const ZuIniStamp* seen = nullptr);
  // The index of the current text, built on first use; null when lookups
  // scan (switched off, or no memory for it).
  const ZuIniIndex* indexLocked();
  void dropIndexLocked();
  int loadLocked(const char* name, uint32_t mode);
  int readFromFd(int fd);
  int32_t listSections(char* buffer, ZUSIZE_T size);

  ZuIniIndex* index = nullptr;
  bool indexTried = false;  // for the current text
};

class ZuIniFileCacheList : public ZuObject {
 public:
  ZuIniFileCacheList();
  ~ZuIniFileCacheList() override;
  // seen (if given) receives the file's status when resolving the name read
  // it, else stays zero.
  ZuIniFileCache* open(const char* file, uint32_t mode, ZuIniStamp* seen = nullptr);
  // Gives back one use; a cache nobody holds stays cached for the next caller.
  void close(ZuIniFileCache* cache);
  void remove(ZuIniFileCache* cache);
  ZUSIZE_T count() const { return caches.getCount(); }

  ZuSemaphore lock;
  ZuArray caches;
};

// The process's list (per-task slot 12), created on first use; null only
// when it cannot be allocated.
ZuIniFileCacheList* zuIniCacheList();

// Copies at most size-1 characters and a NUL (size at least 1); returns the
// number of characters copied.
ZUSIZE_T zustrlcpy(char* dst, const char* src, ZUSIZE_T size);

// Profile functions. Lookups return the length of the value; a value cut to
// size-1 characters returns size.
int32_t zuGetProfileString(const char* section, const char* key, const char* def, char* buffer, ZUSIZE_T size,
                           const char* file);
uint32_t zuGetProfileInt(const char* section, const char* key, uint32_t def, const char* file);
int zuWriteProfileString(const char* section, const char* key, const char* value, const char* file);
ZuIniFileCache* zuProfileInit(const char* file);
ZuIniFileCache* zuPrivateProfileInit(const char* file);
void zuPrivateProfileTerm(ZuIniFileCache* cache);

int32_t zuGetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                                  ZUSIZE_T size, ZuIniFileCache* cache);
int32_t zuGetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                                  ZUSIZE_T size, const char* file);
int32_t zuGetPrivateProfileStringW(const unsigned short* section, const unsigned short* key,
                                   const unsigned short* def, unsigned short* buffer, ZUSIZE_T size,
                                   ZuIniFileCache* cache);
int32_t zuGetPrivateProfileStringW(const unsigned short* section, const unsigned short* key,
                                   const unsigned short* def, unsigned short* buffer, ZUSIZE_T size,
                                   const unsigned short* file);
int zuWritePrivateProfileString(const char* section, const char* key, const char* value, ZuIniFileCache* cache);
int zuWritePrivateProfileString(const char* section, const char* key, const char* value, const char* file);
int zuWritePrivateProfileStringW(const unsigned short* section, const unsigned short* key,
                                 const unsigned short* value, ZuIniFileCache* cache);
int zuWritePrivateProfileStringW(const unsigned short* section, const unsigned short* key,
                                 const unsigned short* value, const unsigned short* file);
uint32_t zuGetPrivateProfileInt(const char* section, const char* key, uint32_t def, ZuIniFileCache* cache);
uint32_t zuGetPrivateProfileInt(const char* section, const char* key, uint32_t def, const char* file);
uint32_t zuGetPrivateProfileIntW(const unsigned short* section, const unsigned short* key, uint32_t def,
                                 ZuIniFileCache* cache);
uint32_t zuGetPrivateProfileIntW(const unsigned short* section, const unsigned short* key, uint32_t def,
                                 const unsigned short* file);
int32_t zuGetPrivateProfileSection(const char* section, char* buffer, ZUSIZE_T size, const char* file);

// One open INI file.
class ZuIni : public ZuObject {
 public:
  ZuIni() = default;
  ~ZuIni() override;
  virtual int open(const char* file);
  virtual int close();

  int getEntry(const char* section, const char* key, char* buffer, uint16_t size, const char* def);
  int32_t getEntryWithLen(const char* section, const char* key, char* buffer, uint16_t size, const char* def);
  int getEntry(const char* section, const char* key, int16_t* out, int16_t def);
  int32_t getSectionWithValues(const char* section, char* buffer, uint16_t size, const char* def);
  int writeEntry(const char* section, const char* key, const char* value);
  int deleteEntry(const char* section, const char* key);
  // 0 when open, else 1 with error 2717.
  int validState();

  ZuIniFileCache* cache = nullptr;
  char* fileName = nullptr;
};
