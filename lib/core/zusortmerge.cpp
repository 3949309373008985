// Sort runs in a private merge file and their k-way merge through windows
// of record slots in the sorter's own buffers.
#include <cstring>

#include "bosfile.h"
#include "but.h"
#include "zuerror.h"
#include "zumemory.h"
#include "zusort.h"

namespace {
const uint16_t ErrTooManyRecords = 2784;
const uint16_t ErrFileOperation = 1505;

// Counts the bits of v: 0 gives 0, 5 gives 3 and 8 gives 4. That bounds the probes of a binary
// search over v sections.
uint32_t bitLength(uint32_t v) {
  uint32_t n = 0;
  while (v) {
    n++;
    v >>= 1;
  }
  return n;
}
}  // namespace

// ---------------------------------------------------------------- the file

int ZuSort::writeMergeFile(uint32_t slot, uint32_t count, uint32_t fileIndex) {
  // The buffers need not adjoin in memory, so a transfer is cut where it crosses from one buffer
  // to the next. With 100 records per buffer, slot 90 and count 30 give a write of 10 records from
  // buffer 0 and one of 20 from buffer 1, adjacent in the file.
  while (count) {
    uint32_t in = slot % recordsPerBuffer;
    uint32_t n = recordsPerBuffer - in;
    if (n > count) n = count;
    if (bosFileWrite(mergeFile, int64_t(fileIndex) * recordLength, record(slot), n * uint32_t(recordLength))) return 1;
    slot += n;
    fileIndex += n;
    count -= n;
  }
  return 0;
}

int ZuSort::readMergeFile(uint32_t slot, uint32_t count, uint32_t fileIndex) {
  while (count) {
    uint32_t in = slot % recordsPerBuffer;
    uint32_t n = recordsPerBuffer - in;
    if (n > count) n = count;
    uint32_t want = n * uint32_t(recordLength), got = 0;
    if (bosFileRead(mergeFile, int64_t(fileIndex) * recordLength, record(slot), want, &got)) return 1;
    if (got != want) {
      // Every record read lies inside a run that was written.
      addError(ErrFileOperation);
      return 1;
    }
    slot += n;
    fileIndex += n;
    count -= n;
  }
  return 0;
}

// Reads into the caller's own memory, so no slot or window changes; the key search relies on this
// while it probes the runs.
int ZuSort::readRecord(uint32_t fileIndex, void* buffer) {
  uint32_t got = 0;
  if (bosFileRead(mergeFile, int64_t(fileIndex) * recordLength, buffer, recordLength, &got)) return 1;
  if (got != recordLength) {
    addError(ErrFileOperation);
    return 1;
  }
  return 0;
}

int ZuSort::writeRun(uint32_t records) {
  if (!(flags & Merging)) {
    // lastRecord pointed into the buffers until now; from here on it is a copy.
    lastRecord = nullptr;
    flags |= Merging;
  }
  if (!mergeFile) {
    mergeFileName[0] = 0;
    int fd = 0;
    if (bosFileOpen(mergeFileName, BOS_OPEN_TEMP | BOS_OPEN_READWRITE, &fd)) return 1;
    mergeFile = fd;
  }
  if (runCount == UINT16_MAX) {
    addError(ErrTooManyRecords);
    return 1;
  }
  uint32_t bytes = recordsPerBuffer * uint32_t(recordLength);
  // Rounds up to whole buffers: 250 records at 100 per buffer write 3 buffers, the last with 50
  // leftover slots. Readers stay off those through lastRunCount and totalCount.
  uint32_t used = (records + recordsPerBuffer - 1) / recordsPerBuffer;
  int64_t at = int64_t(runCount) * bufferCount * bytes;
  for (uint32_t b = 0; b < used; b++)
    if (bosFileWrite(mergeFile, at + int64_t(b) * bytes, buffers[b], bytes)) return 1;
  runCount++;
  memCount = 0;
  return 0;
}

void* ZuSort::keepRecord(const void* rec) {
  // One heap block serves all kept records, so an earlier pointer shows the new record after the
  // next call. The copy is needed while merging because a window load can overwrite the slot a
  // record pointer refers to.
  if (!heapRecord_) {
    heapRecord_ = static_cast<unsigned char*>(ramMalloc(recordLength));
    if (!heapRecord_) {
      ramAddMemoryError();
      return nullptr;
    }
  }
  if (rec != heapRecord_) memcpy(heapRecord_, rec, recordLength);
  lastRecord = heapRecord_;
  return heapRecord_;
}

void ZuSort::clear() {
  memCount = cursor = totalCount = 0;
  runCount = 0;
  lastRunCount = 0;
  flags = static_cast<unsigned char>((flags & OwnsBuffers) | SectionsUnsorted);
  mergeInfo = nullptr;
  lastRecord = nullptr;
  rangeStart = rangeEnd = 0;
}

int ZuSort::reSortWithMerge() {
  // Each run in turn fills the buffers from slot 0, is sorted and goes back to its own place in
  // the file. With a capacity of 1000 and lastRunCount 200, run 2 is 200 records read from index
  // 2000. This overwrites the bookkeeping in buffer 0, so prepareForMerge has to rebuild it
  // afterwards.
  uint32_t sectionSize = bufferCount * recordsPerBuffer;
  for (uint16_t r = 0; r < runCount; r++) {
    uint32_t count = r + 1 == runCount ? lastRunCount : sectionSize;
    uint32_t at = r * sectionSize;
    if (readMergeFile(0, count, at)) return 1;
    memCount = count;
    if (doSort() || writeMergeFile(0, count, at)) {
      memCount = lastRunCount;
      return 1;
    }
  }
  memCount = lastRunCount;
  flags |= Prepared;
  mergeInfo = reinterpret_cast<MergeInfo*>(buffers[0]);
  return mergeInfo->prepareForMerge(this);
}

// ---------------------------------------------------------------- the merge

int MergeInfo::prepareForMerge(ZuSort* sort) {
  uint32_t slots = uint32_t(sort->bufferCount) * sort->recordsPerBuffer;
  // Rounds the bookkeeping up to whole slots. With 3 runs and 100-byte records it takes 28 + 96 =
  // 124 bytes, so 2 slots; of 1000 slots 998 remain, which gives windows of 332 records.
  uint32_t header = (HeaderBytes + 32u * sort->runCount + sort->recordLength - 1) / sort->recordLength;
  uint32_t room = header < slots ? slots - header : 0;
  uint32_t window = sort->runCount ? room / sort->runCount : 0;
  // Too few slots beside the header: with shared windows every load takes
  // the next slot of the ring, and the binary insertion must not load a
  // record over the one it compares.
  if (room == 0 || (window == 0 && room < bitLength(sort->runCount) + 2)) {
    ramAddMemoryError();
    return 1;
  }
  sectionCount = activeCount = sort->runCount;
  sectionSize = slots;
  lastSlot = slots - 1;
  headerSlots = header;
  nextSharedSlot = header;
  mergeFlags = 0;
  windowSize = window;
  if (!window) {
    mergeFlags |= SharedWindows;
    windowSize = 1;
  }
  MergeSection* s = sections();
  for (uint32_t i = 0; i < sectionCount; i++) {
    MergeSection& m = s[i];
    m.first = i * sectionSize;
    // Taken in 64 bits because the end of a section near the index limit could wrap. The final
    // section is cut at the last record: 2200 records in sections of 1000 end section 2 at 2199.
    uint64_t end = uint64_t(m.first) + sectionSize - 1;
    m.last = static_cast<uint32_t>(end < sort->totalCount - 1 ? end : sort->totalCount - 1);
    m.windowSlot = (mergeFlags & SharedWindows) ? 0 : header + i * windowSize;
    m.windowStart = m.readPos = m.first;
    m.windowPos = -1;
    m.rangeFirst = m.rangeLast = 0;
  }
  sort->flags |= ZuSort::SectionsUnsorted;
  return 0;
}

// Fills the section's window from readPos and puts windowPos at its first record. readPos stays at
// the window's start, so a lost one-record window can be loaded again from the same place. The
// ring is not advanced here; getCurrentRecordInSection does that.
int MergeInfo::loadCacheForSection(ZuSort* sort, unsigned short i) {
  MergeSection* s = sections();
  MergeSection& m = s[i];
  if (mergeFlags & SharedWindows) {
    uint32_t slot = nextSharedSlot;
    for (uint32_t j = 0; j < activeCount; j++) {
      if (j != i && s[j].windowPos >= 0 && s[j].windowSlot == slot) {
        // The slot is about to be overwritten, so the section that shows its record there must
        // load it again at its next use.
        s[j].windowPos = -2;
        s[j].windowSlot = 0;
      }
    }
    m.windowSlot = slot;
  }
  m.windowStart = m.readPos;
  m.windowPos = 0;
  uint64_t end = uint64_t(m.readPos) + windowSize - 1;
  uint32_t last = static_cast<uint32_t>(end < m.last ? end : m.last);
  if (sort->readMergeFile(m.windowSlot, last - m.readPos + 1, m.readPos)) {
    m.windowPos = -1;
    return 1;
  }
  return 0;
}

int MergeInfo::getCurrentRecordInSection(ZuSort* sort, unsigned short i, void** record) {
  *record = nullptr;
  MergeSection* s = sections();
  // A finished section is parked behind the active ones and the later ones move down, so index i
  // now names another section. Callers see a null record and a smaller activeCount. Parking keeps
  // the section available for getFirstRecord, which makes all sections active again.
  if (s[i].exhausted()) {
    MergeSection done = s[i];
    done.windowPos = -2;
    memmove(&s[i], &s[i + 1], sizeof(MergeSection) * (activeCount - 1u - i));
    s[activeCount - 1] = done;
    activeCount--;
    return 0;
  }
  MergeSection& m = s[i];
  if (m.windowPos < 0 || uint32_t(m.windowPos) >= windowSize)
    if (loadCacheForSection(sort, i)) return 1;
  *record = sort->record(m.windowSlot + uint32_t(m.windowPos));
  // Moves the ring past this slot even when nothing was loaded, so that the next load does not
  // overwrite the record just returned. After lastSlot it returns to headerSlots, since the slots
  // before that hold the bookkeeping.
  if ((mergeFlags & SharedWindows) && m.windowSlot == nextSharedSlot)
    nextSharedSlot = nextSharedSlot == lastSlot ? headerSlots : nextSharedSlot + 1;
  return 0;
}

// Orders the active sections by their current records, comparing from key 0 whatever startKey is.
// getNextRecord relies on this order when it moves just the front section.
int MergeInfo::sortSections(ZuSort* sort) {
  MergeSection* s = sections();
restart:
  for (uint32_t i = 0; i + 1 < activeCount; i++) {
    for (uint32_t j = i + 1; j < activeCount; j++) {
      void* a;
      void* b;
      uint16_t before = activeCount;
      if (getCurrentRecordInSection(sort, static_cast<unsigned short>(i), &a)) return 1;
      // A section dropped out and the indexes shifted, so the pass starts again. This ends because
      // activeCount shrinks each time.
      if (activeCount != before) goto restart;
      if (getCurrentRecordInSection(sort, static_cast<unsigned short>(j), &b)) return 1;
      if (activeCount != before) goto restart;
      if (sort->compareFrom(a, b, 0) > 0) {
        MergeSection t = s[i];
        s[i] = s[j];
        s[j] = t;
      }
    }
  }
  if (activeCount == 1) {
    // A lone section may be exhausted already.
    void* a;
    if (getCurrentRecordInSection(sort, 0, &a)) return 1;
  }
  sort->flags &= ~ZuSort::SectionsUnsorted;
  return 0;
}

// Rewinds the sections, parked ones included, to their first records and sorts them again. If
// there are no records, record stays null and the result is still 0.
int MergeInfo::getFirstRecord(ZuSort* sort, void** record) {
  *record = nullptr;
  MergeSection* s = sections();
  activeCount = sectionCount;
  nextSharedSlot = headerSlots;
  for (uint32_t i = 0; i < sectionCount; i++) {
    s[i].readPos = s[i].windowStart = s[i].first;
    s[i].windowPos = -1;
    if (mergeFlags & SharedWindows) s[i].windowSlot = 0;
  }
  if (sortSections(sort)) return 1;
  if (!activeCount) return 0;
  return getCurrentRecordInSection(sort, 0, record);
}

int MergeInfo::getNextRecord(ZuSort* sort, void** record) {
  *record = nullptr;
  if (!activeCount) return 0;
  MergeSection* s = sections();
  {
    MergeSection& m = s[0];
    // Steps the front section past the record given out before. In a window of size 332 that
    // starts at 2190 with last 2199, position 10 means index 2200, so readPos becomes 2522 and the
    // section counts as exhausted.
    if (m.windowPos >= 0) {
      m.windowPos++;
      if (uint32_t(m.windowPos) >= windowSize || m.windowStart + uint32_t(m.windowPos) > m.last)
        m.readPos = m.windowStart + windowSize;
    } else {
      // A lost window: its record was the current one.
      m.readPos++;
    }
  }
  if (sort->flags & ZuSort::SectionsUnsorted) {
    if (sortSections(sort)) return 1;
    if (!activeCount) return 0;
  }
  void* front;
  if (getCurrentRecordInSection(sort, 0, &front)) return 1;
  // The front section ran out; the others are still in order, so the new section 0 holds the next
  // record.
  if (!front) return activeCount ? getCurrentRecordInSection(sort, 0, record) : 0;
  if (activeCount == 1) {
    *record = front;
    return 0;
  }
  // Section 0 goes before the first section that does not compare lower.
  uint32_t lo = 1, hi = activeCount;
  // Sections 1 and up are in order already. With current records 7, 3, 5, 9 the search compares 7
  // with 5, then with 9, and ends at lo 3, so the front section moves to index 2 and 3 comes out
  // next.
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    void* r;
    if (getCurrentRecordInSection(sort, static_cast<unsigned short>(mid), &r)) return 1;
    int c = sort->compareFrom(front, r, 0);
    if (c == 0) {
      lo = mid;
      break;
    }
    if (c > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo > 1) {
    MergeSection moved = s[0];
    memmove(&s[0], &s[1], sizeof(MergeSection) * (lo - 1));
    s[lo - 1] = moved;
    return getCurrentRecordInSection(sort, 0, record);
  }
  *record = front;
  return 0;
}

int MergeInfo::getFirstRecordWithKey(ZuSort* sort, const void* key, void** record) {
  *record = nullptr;
  unsigned char* buffer = static_cast<unsigned char*>(ramMalloc(sort->recordLength));
  if (!buffer) {
    ramAddMemoryError();
    return 1;
  }
  MergeSection* s = sections();
  activeCount = sectionCount;
  nextSharedSlot = headerSlots;
  uint64_t before = 0;
  bool matched = false;
  for (uint32_t i = 0; i < sectionCount; i++) {
    MergeSection& m = s[i];
    // The first record not below the key.
    uint64_t lo = m.first, hi = uint64_t(m.last) + 1;
    while (lo < hi) {
      uint64_t mid = (lo + hi) / 2;
      if (sort->readRecord(static_cast<uint32_t>(mid), buffer)) {
        ramFree(buffer);
        return 1;
      }
      if (sort->compareFrom(key, buffer, 0) > 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo <= m.last) {
      if (sort->readRecord(static_cast<uint32_t>(lo), buffer)) {
        ramFree(buffer);
        return 1;
      }
      if (sort->compareFrom(key, buffer, 0) == 0) matched = true;
    }
    m.readPos = m.windowStart = static_cast<uint32_t>(lo);
    m.windowPos = -1;
    if (mergeFlags & SharedWindows) m.windowSlot = 0;
    before += lo - m.first;
  }
  ramFree(buffer);
  // The records below the key, summed over the runs, give the position in the sorted whole: 40 in
  // run 0 and 10 in run 1 give 50, and a match moves it to 51. Without a match the sections stand
  // at their first records above the key.
  sort->cursor = static_cast<uint32_t>(before);
  if (sortSections(sort)) return 1;
  if (!matched || !activeCount) return 0;
  if (getCurrentRecordInSection(sort, 0, record)) return 1;
  sort->cursor++;
  return 0;
}

void MergeSection::startResortRange() {
  rangeFirst = exhausted() || windowPos < 0 ? readPos : windowStart + uint32_t(windowPos);
  rangeLast = rangeFirst;
}

void MergeSection::endResortRange(bool current) {
  if (exhausted()) {
    rangeLast = last;
    return;
  }
  uint32_t at = windowPos < 0 ? readPos : windowStart + uint32_t(windowPos);
  // A current record that was not given out yet stays outside: from 100 to a current 130 the range
  // ends at 129, or at 130 with current set. A section that did not move gets a range of one
  // record, which resortRange skips.
  rangeLast = current || at == rangeFirst ? at : at - 1;
}

void MergeInfo::startResortRange() {
  MergeSection* s = sections();
  for (uint32_t i = 0; i < sectionCount; i++) s[i].startResortRange();
}

void MergeInfo::endResortRange(bool every) {
  MergeSection* s = sections();
  for (uint32_t i = 0; i < sectionCount; i++) s[i].endResortRange(every && i == 0);
}

int MergeInfo::resortRange(ZuSort* sort) {
  uint32_t count = sectionCount;
  for (uint32_t i = 0; i < count; i++) {
    MergeSection* s = sections();
    MergeSection& m = s[i];
    if (m.rangeLast <= m.rangeFirst) continue;
    uint32_t n = m.rangeLast - m.rangeFirst + 1;
    uint32_t fileIndex = m.rangeFirst;
    if (m.windowPos >= 0) {
      uint64_t loadedEnd = uint64_t(m.windowStart) + windowSize - 1;
      if (loadedEnd > m.last) loadedEnd = m.last;
      if (m.rangeFirst >= m.windowStart && m.rangeLast <= loadedEnd) {
        uint32_t slot = m.windowSlot + (m.rangeFirst - m.windowStart);
        if (sort->quickSort(slot, slot + n - 1) || sort->writeMergeFile(slot, n, fileIndex)) return 1;
        continue;
      }
    }
    if (n <= windowSize) {
      // The window becomes work space for the range, so the section's position is saved in readPos
      // before the window is given up.
      if (m.windowPos >= 0) m.readPos = m.windowStart + uint32_t(m.windowPos);
      m.windowPos = -1;
      uint32_t slot = m.windowSlot;
      if (sort->readMergeFile(slot, n, fileIndex) || sort->quickSort(slot, slot + n - 1) ||
          sort->writeMergeFile(slot, n, fileIndex))
        return 1;
      continue;
    }
    // Larger than a window: the part takes every slot from 0 on, over this
    // bookkeeping, which waits in the file behind the last record.
    for (uint32_t j = 0; j < count; j++) {
      if (s[j].windowPos >= 0) s[j].readPos = s[j].windowStart + uint32_t(s[j].windowPos);
      s[j].windowPos = -1;
      if (mergeFlags & SharedWindows) s[j].windowSlot = 0;
    }
    nextSharedSlot = headerSlots;
    ZuSort* so = sort;
    // From the read below until the bookkeeping is back, no member may be used, because records
    // overwrite this object; the values needed meanwhile are held in locals.
    uint32_t bytes = this->bytes();
    int64_t saveAt = int64_t(so->totalCount) * so->recordLength;
    if (bosFileWrite(so->mergeFile, saveAt, this, bytes)) return 1;
    int r = so->readMergeFile(0, n, fileIndex) || so->quickSort(0, n - 1) || so->writeMergeFile(0, n, fileIndex);
    uint32_t got = 0;
    // The bookkeeping comes back even when the part failed.
    if (bosFileRead(so->mergeFile, saveAt, so->buffers[0], bytes, &got) || got != bytes) {
      if (got != bytes) addError(ErrFileOperation);
      return 1;
    }
    if (r) return 1;
  }
  return 0;
}

int MergeInfo::getFirstRecordInRange(void** record, ZuSort* sort) {
  *record = nullptr;
  MergeSection* s = sections();
  activeCount = sectionCount;
  for (uint32_t i = 0; i < sectionCount; i++) {
    MergeSection& m = s[i];
    bool inWindow = false;
    // A window that still holds rangeFirst is reused: with windowStart 100 and rangeFirst 130 the
    // position becomes 30. readPos goes back to windowStart because exhausted tests it and it may
    // already point behind this window.
    if (m.windowPos >= 0 && m.rangeFirst >= m.windowStart) {
      uint64_t loadedEnd = uint64_t(m.windowStart) + windowSize - 1;
      if (loadedEnd > m.last) loadedEnd = m.last;
      inWindow = m.rangeFirst <= loadedEnd;
    }
    if (inWindow) {
      m.windowPos = static_cast<int32_t>(m.rangeFirst - m.windowStart);
      m.readPos = m.windowStart;
    } else {
      m.readPos = m.windowStart = m.rangeFirst;
      m.windowPos = -1;
    }
  }
  if (sortSections(sort)) return 1;
  if (!activeCount) return 0;
  return getCurrentRecordInSection(sort, 0, record);
}
