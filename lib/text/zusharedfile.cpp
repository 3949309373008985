/*
 * Two independent layers of file access. ZuSharedFile splits each request at page borders and
 * looks up in pages where the store keeps each page. The bvm functions keep a cache per task,
 * counted by users: bvmInit creates or joins it and bvmTerm leaves it. Reads and writes hold the
 * cache lock and go through bvmmap, which finds a block by handle and number and, for reads, loads
 * it. An entry in use sits on one hash chain, a free one on the free list, and both use the same
 * next field.
 */
#include "zusharedfile.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "bosfile.h"
#include "zuerror.h"
#include "zumemory.h"
#include "zutmpfile.h"

namespace {
const uint16_t ErrFileOperation = 1505;
const uint16_t ErrAccessDenied = 1508;
// Above this clock value each search for a victim also halves the stamps.
const uint16_t StampHalvingClock = 40000;
// None is a multiple of 97, so any 97 consecutive blocks of one handle fall on 97 different
// chains.
const uint16_t primes[16] = {13, 61, 29, 43, 17, 67, 31, 47, 19, 71, 37, 53, 23, 73, 41, 59};

// Compares in 64 bits; the result fits 32 because callers pass the rest of a page or block as one
// side.
inline uint32_t smaller(uint64_t a, uint64_t b) { return static_cast<uint32_t>(a < b ? a : b); }

uint32_t chainOf(int handle, uint16_t block) {
  uint32_t h = static_cast<uint32_t>(handle);
  // Handle 3 uses the factor 43: block 0 gives 46, block 1 gives 89, and block 2 gives 132, which
  // wraps to chain 35.
  return ((uint32_t(block) + 1) * primes[h % 16] + h) % VM_CHAIN_COUNT;
}

unsigned char* blockData(vm_info* vi, uint16_t e) {
  // Entry 19 is the fourth block of chunk 2, at byte 24,576.
  return vi->chunks[e / VM_BLOCKS_PER_CHUNK] + size_t(e % VM_BLOCKS_PER_CHUNK) * VM_BLOCK_SIZE;
}

// The entry must be off its hash chain already, because next is overwritten here.
void freeEntry(vm_info* vi, uint16_t e) {
  vi->entries[e].handle = 0;
  vi->entries[e].next = vi->freeHead;
  vi->freeHead = e;
}

void halveStamps(vm_info* vi) {
  // Halving never reverses the order of two stamps, but neighbours can become equal: 7 and 6 both
  // give 3.
  for (uint16_t i = 0; i < vi->entryCount; i++) vi->entries[i].stamp /= 2;
}

// Releases the lock on every return path. bvmmap and bvmfreeb do not lock, so whoever calls them
// must hold it.
class CacheLock {
 public:
  explicit CacheLock(vm_info* vi) : vi_(vi) { vi_->lock->enter(); }
  ~CacheLock() { vi_->lock->leave(); }

 private:
  vm_info* vi_;
};
}  // namespace

// ---------------------------------------------------------------- shared file

ZuSharedFile::~ZuSharedFile() { truncate(); }

// Offset 5000 with length 4000 takes 3,192 bytes from page 1 and 808 from page 2. After a failure
// the buffer may be partly filled.
int ZuSharedFile::read(unsigned long offset, void* buffer, unsigned long length) {
  if (!zuFitsAddressRange(offset, length)) return 1;
  unsigned char* dst = static_cast<unsigned char*>(buffer);
  while (length) {
    uint32_t page = static_cast<uint32_t>(offset / PageSize), in = static_cast<uint32_t>(offset % PageSize);
    if (page >= pages.getCount()) {
      // Only written pages exist.
      addError(ErrFileOperation);
      return 1;
    }
    uint32_t n = smaller(PageSize - in, length);
    if (store->tmpRead(pages.valueAt(page) + in, dst, n)) return 1;
    dst += n;
    offset += n;
    length -= n;
  }
  return 0;
}

int ZuSharedFile::write(unsigned long offset, const void* data, unsigned long length) {
  if (!zuFitsAddressRange(offset, length)) return 1;
  const unsigned char* src = static_cast<const unsigned char*>(data);
  while (length) {
    uint32_t page = static_cast<uint32_t>(offset / PageSize), in = static_cast<uint32_t>(offset % PageSize);
    // With two pages, a write at 8,192 adds the third, while one at 12,288 would leave a hole and
    // fails.
    if (page > pages.getCount()) {
      // Pages are added one at a time at the end.
      addError(ErrFileOperation);
      return 1;
    }
    if (page == pages.getCount()) {
      ZUSIZE_T at;
      if (store->tmpFindSpace(PageSize, &at)) return 1;
      if (pages.addValue(at)) {
        // Without an entry in pages nobody would know this space, so it goes back to the store.
        store->tmpFreeSpace(at, PageSize);
        return 1;
      }
    }
    uint32_t n = smaller(PageSize - in, length);
    if (store->tmpWrite(pages.valueAt(page) + in, src, n)) return 1;
    src += n;
    offset += n;
    length -= n;
  }
  return 0;
}

int ZuSharedFile::truncate() {
  for (ZUSIZE_T i = 0; i < pages.getCount(); i++) store->tmpFreeSpace(pages.valueAt(i), PageSize);
  // Keeps a second call, such as the destructor's, from freeing the same pages twice. The store
  // must outlive this object.
  pages.count = 0;
  return 0;
}

// ---------------------------------------------------------------- block cache

vm_info* bvmInit(unsigned short chunks) {
  ZuCritGuard guard(VM_LOCK);
  vm_info* vi = static_cast<vm_info*>(mdsGetPerTaskData(PTD_BLOCK_VM));
  if (vi) {
    // A later caller shares the existing cache, and its own chunks value has no effect.
    vi->users++;
    return vi;
  }
  // Entry numbers are 16-bit, 0xFFFF meaning none.
  if (chunks > VM_NONE / VM_BLOCKS_PER_CHUNK) chunks = VM_NONE / VM_BLOCKS_PER_CHUNK;
  // At most 8,191 chunks give 65,528 entries, so no entry number reaches VM_NONE. With 0 chunks
  // the tables still get room for one, but maxEntries is 0 and nothing is cached.
  size_t table = chunks ? chunks : 1;
  vi = static_cast<vm_info*>(ramCalloc(1, offsetof(vm_info, chunks) + table * sizeof(unsigned char*)));
  if (!vi) {
    ramAddMemoryError();
    return nullptr;
  }
  vi->freeHead = VM_NONE;
  for (uint16_t& h : vi->hashHeads) h = VM_NONE;
  vi->maxEntries = static_cast<uint16_t>(VM_BLOCKS_PER_CHUNK * chunks);
  vi->entries = static_cast<vm_map*>(ramCalloc(table * VM_BLOCKS_PER_CHUNK, sizeof(vm_map)));
  vi->lock = new ZuCriticalSection();
  if (!vi->entries || !vi->lock) {
    ramFree(vi->entries);
    delete vi->lock;
    ramFree(vi);
    ramAddMemoryError();
    return nullptr;
  }
  vi->lock->disabled = VM_LOCK.disabled;
  vi->users = 1;
  mdsSetPerTaskData(PTD_BLOCK_VM, vi);
  return vi;
}

void bvmTerm(vm_info* vi) {
  if (!vi) return;
  ZuCritGuard guard(VM_LOCK);
  // Only the last user gets past this line. No block needs saving, since writes have already gone
  // to the file.
  if (vi->users && --vi->users) return;
  for (uint16_t i = 0; i < vi->entryCount; i += VM_BLOCKS_PER_CHUNK) ramFree(vi->chunks[i / VM_BLOCKS_PER_CHUNK]);
  ramFree(vi->entries);
  delete vi->lock;
  if (mdsGetPerTaskData(PTD_BLOCK_VM) == vi) mdsSetPerTaskData(PTD_BLOCK_VM, static_cast<void*>(nullptr));
  ramFree(vi);
}

int bvmfreeb(void* cache, unsigned short e) {
  vm_info* vi = static_cast<vm_info*>(cache);
  vm_map& m = vi->entries[e];
  // Walks the links rather than the entries, so the head of a chain is unlinked like any other.
  // This comes before freeEntry, which clears the handle the chain is computed from.
  uint16_t* link = &vi->hashHeads[chainOf(m.handle, m.block)];
  while (*link != VM_NONE && *link != e) link = &vi->entries[*link].next;
  if (*link == e) *link = m.next;
  freeEntry(vi, e);
  return 0;
}

// Returns 1 on failure. A return of 0 with null data means the block is not cached and the caller
// must use the file. Places come from the free list, then a new chunk, then the least recently
// used entry.
int bvmmap(vm_info* vi, int handle, unsigned short block, vm_map** entry, unsigned char** data, unsigned short load,
           VmHintType hint) {
  *entry = nullptr;
  *data = nullptr;
  uint32_t chain = chainOf(handle, block);
  uint16_t e = vi->hashHeads[chain];
  while (e != VM_NONE && !(vi->entries[e].handle == handle && vi->entries[e].block == block)) e = vi->entries[e].next;
  if (e == VM_NONE) {
    if (!load || !vi->maxEntries) return 0;
    if (vi->freeHead == VM_NONE) {
      if (vi->entryCount < vi->maxEntries) {
        unsigned char* chunk = static_cast<unsigned char*>(ramMalloc(VM_BLOCK_SIZE * VM_BLOCKS_PER_CHUNK));
        if (!chunk) {
          ramAddMemoryError();
          return 1;
        }
        uint16_t first = vi->entryCount;
        vi->chunks[first / VM_BLOCKS_PER_CHUNK] = chunk;
        vi->entryCount = static_cast<uint16_t>(first + VM_BLOCKS_PER_CHUNK);
        // Pushed in reverse, so the lowest number is handed out first: for first 8 the list starts
        // 8, 9, 10.
        for (uint16_t i = VM_BLOCKS_PER_CHUNK; i-- > 0;) freeEntry(vi, static_cast<uint16_t>(first + i));
      } else if (hint == VmHintNoReplace) {
        return 0;
      } else {
        uint16_t victim = 0;
        bool halve = vi->clock > StampHalvingClock;
        for (uint16_t i = 0; i < vi->entryCount; i++) {
          // Halved before the comparison; the victim so far was halved earlier in this loop, so
          // both are on the same scale.
          if (halve) vi->entries[i].stamp /= 2;
          if (vi->entries[i].stamp < vi->entries[victim].stamp) victim = i;
        }
        bvmfreeb(vi, victim);
      }
    }
    // The entry joins a chain only after a successful read, so a failed one never leaves a block
    // that can be found.
    e = vi->freeHead;
    vi->freeHead = vi->entries[e].next;
    uint32_t got = 0;
    if (bosFileRead(handle, int64_t(block) * VM_BLOCK_SIZE, blockData(vi, e), VM_BLOCK_SIZE, &got)) {
      freeEntry(vi, e);
      if (ZuErrorKeeper::getLastErrorNumber() == ErrAccessDenied) {
        // Treated as not cached: bvmFileRead then asks the file for just the bytes it wants.
        ZuErrorKeeper::clearLastError();
        return 0;
      }
      return 1;
    }
    vm_map& m = vi->entries[e];
    m.handle = handle;
    m.block = block;
    m.zero = 0;
    m.valid = static_cast<uint16_t>(got);
    m.next = vi->hashHeads[chain];
    vi->hashHeads[chain] = e;
  }
  vm_map& m = vi->entries[e];
  m.stamp = vi->clock++;
  // Halves before the 16-bit clock can wrap. The newest stamp, 65,534, becomes 32,767 and the
  // clock too, so no old stamp exceeds the next one.
  if (vi->clock == 0xFFFF) {
    halveStamps(vi);
    vi->clock /= 2;
  }
  *entry = &m;
  *data = blockData(vi, e);
  return 0;
}

int bvmFileRead(void* cache, int handle, long long offset, void* buffer, unsigned long length, unsigned long* got,
                VmHintType hint) {
  vm_info* vi = static_cast<vm_info*>(cache);
  CacheLock guard(vi);
  *got = 0;
  unsigned char* dst = static_cast<unsigned char*>(buffer);
  while (length) {
    uint32_t in = static_cast<uint32_t>(offset % VM_BLOCK_SIZE);
    uint32_t n = smaller(VM_BLOCK_SIZE - in, length);
    vm_map* m = nullptr;
    unsigned char* data = nullptr;
    if (offset < VM_CACHE_LIMIT &&
        bvmmap(vi, handle, static_cast<uint16_t>(offset / VM_BLOCK_SIZE), &m, &data, 1, hint))
      return 1;
    // The cached copy serves only if it covers the whole stretch. With valid 5,000, 20 bytes at
    // 4,990 are read from the file instead, which decides where the data ends.
    if (data && in + n <= m->valid) {
      memcpy(dst, data + in, n);
    } else {
      uint32_t r = 0;
      if (bosFileRead(handle, offset, dst, n, &r)) return 1;
      *got += r;
      // A short read is the end of the file, not an error: the caller sees it in *got.
      if (r < n) return 0;
      dst += n;
      offset += n;
      length -= n;
      continue;
    }
    *got += n;
    dst += n;
    offset += n;
    length -= n;
  }
  return 0;
}

int bvmFileWrite(void* cache, int handle, long long offset, const void* data, unsigned long length) {
  vm_info* vi = static_cast<vm_info*>(cache);
  CacheLock guard(vi);
  if (length > 0xFFFFFFFFul) {
    addError(ErrFileOperation);
    return 1;
  }
  // The file comes first, so a failed write leaves the cached blocks as they were.
  if (bosFileWrite(handle, offset, data, static_cast<uint32_t>(length))) return 1;
  const unsigned char* src = static_cast<const unsigned char*>(data);
  while (length && offset < VM_CACHE_LIMIT) {
    uint32_t in = static_cast<uint32_t>(offset % VM_BLOCK_SIZE);
    uint32_t n = smaller(VM_BLOCK_SIZE - in, length);
    vm_map* m;
    unsigned char* block;
    // Load 0 updates blocks already cached and brings in no new ones.
    if (bvmmap(vi, handle, static_cast<uint16_t>(offset / VM_BLOCK_SIZE), &m, &block, 0, VmHintNone)) return 1;
    if (block) {
      // A gap before the write holds old bytes of the reused block: the file reads zeros there.
      if (in > m->valid) memset(block + m->valid, 0, in - m->valid);
      memcpy(block + in, src, n);
      // With valid 100, 50 bytes written at 200 zero bytes 100 to 199 and raise valid to 250. It
      // never shrinks here.
      if (in + n > m->valid) m->valid = static_cast<uint16_t>(in + n);
    }
    src += n;
    offset += n;
    length -= n;
  }
  return 0;
}

int bvmFlush(void* cache, int handle) {
  vm_info* vi = static_cast<vm_info*>(cache);
  CacheLock guard(vi);
  for (uint16_t i = 0; i < vi->entryCount; i++)
    if (vi->entries[i].handle == handle && handle != 0) bvmfreeb(vi, i);
  return 0;
}

int bvmFileClose(void* cache, int handle) {
  if (!handle) return 0;
  // Dropped before the close, since a later open may get the same handle number and would find the
  // old file's blocks.
  bvmFlush(cache, handle);
  return bosFileClose(handle);
}
