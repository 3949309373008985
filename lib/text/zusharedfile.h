// A logical file made of 4,096-byte pages carved out of a shared ZuTmpFile,
// and the process-wide cache of 8,192-byte blocks of open files (read and
// written through, least recently used blocks replaced).
#pragma once
#include <cstdint>

#include "zuarray.h"
#include "zulock.h"
#include "zuobject.h"

class ZuTmpFile;

class ZuSharedFile : public ZuObject {
 public:
  static const uint32_t PageSize = 4096;

  explicit ZuSharedFile(ZuTmpFile* store) : store(store) {}
  ~ZuSharedFile() override;
  ZuSharedFile(const ZuSharedFile&) = delete;
  ZuSharedFile& operator=(const ZuSharedFile&) = delete;

  int read(unsigned long offset, void* buffer, unsigned long length);
  int write(unsigned long offset, const void* data, unsigned long length);
  int truncate();

  ZuTmpFile* store;
  ZuArrayZUSIZE_T pages;
};

// Hint 1: a block that is not cached is read without taking another's place.
enum VmHintType { VmHintNone = 0, VmHintNoReplace = 1 };

const uint32_t VM_BLOCK_SIZE = 8192;
const uint32_t VM_BLOCKS_PER_CHUNK = 8;
const uint32_t VM_CHAIN_COUNT = 97;
// Offsets from here on are never cached (block numbers are 16-bit).
const int64_t VM_CACHE_LIMIT = 0x20000000;
const uint16_t VM_NONE = 0xFFFF;

struct vm_map {
  int32_t handle;  // 0: free
  uint16_t block;
  uint16_t zero;
  uint16_t valid;  // bytes read from the file or written since
  uint16_t stamp;
  uint16_t next;   // hash chain or free list
  uint16_t pad;
};
static_assert(sizeof(vm_map) == 16, "cache entries are 16 bytes");

struct vm_info {
  uint16_t clock;
  ZuCriticalSection* lock;
  uint16_t users;
  uint16_t maxEntries;
  uint16_t entryCount;
  uint16_t freeHead;
  vm_map* entries;
  uint16_t hashHeads[VM_CHAIN_COUNT];
  unsigned char* chunks[1];  // one per 8 entries; the record is allocated with room for all
};

vm_info* bvmInit(unsigned short chunks);
void bvmTerm(vm_info* cache);
int bvmmap(vm_info* cache, int handle, unsigned short block, vm_map** entry, unsigned char** data,
           unsigned short load, VmHintType hint);
int bvmFileRead(void* cache, int handle, long long offset, void* buffer, unsigned long length, unsigned long* got,
                VmHintType hint);
int bvmFileWrite(void* cache, int handle, long long offset, const void* data, unsigned long length);
int bvmFlush(void* cache, int handle);
int bvmFileClose(void* cache, int handle);
int bvmfreeb(void* cache, unsigned short entry);
