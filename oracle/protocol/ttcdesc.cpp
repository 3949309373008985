// Column descriptions: the describe call, the describe information of
// execute replies and REF CURSOR values, and the session's description
// cache keyed by the front of a SELECT text. A cached description is not
// renewed after DDL changes its table: the cache is off unless the
// connection asks for it.
#include <cstring>

#include "ttcserver.h"
#include "ttcstmt.h"
#include "zucharconv.h"
#include "zumemory.h"
#include "zuerror.h"
#include "zuscanner.h"

// A logical clock, not wall time: setDescribe advances it by one for each keyed lookup, and cache
// entries store its value in lastUse.
std::atomic<uint32_t> DescCacheTime{0};
std::atomic<uint32_t> DescCacheLookups{0};
std::atomic<uint32_t> DescCacheHits{0};
std::atomic<uint32_t> DescCacheFull{0};

namespace {

const unsigned char DescribePacketStart[] = {0x00, 0x00, 0x03, 0x62, 0x00, 0x07};
const unsigned char DescribePacketMiddleCursor[] = {0x00, 0x00, 0x01, 0x02, 0x01, 0x01};
const unsigned char DescribePacketMiddleStr2[] = {0x00, 0x01};
const unsigned char DescribePacketMiddleStr[] = {0x01, 0x02, 0x01, 0x01};

// The longest name (column, schema, type) a description may declare: a
// longer one is no description, and nothing waits for its bytes.
const uint32_t kTTCNameRoom = 4096;

void bump(std::atomic<uint32_t>& c) { c.fetch_add(1, std::memory_order_relaxed); }

bool isLongType(unsigned char t) { return t == 8 || t == 24 || t == 94 || t == 95; }

// A failed allocation here only means "not cached": its record goes.
void ramClearMemoryError() {
  // Only the newest error is looked at, and it goes only if it is a memory error, so an error
  // recorded for another reason stays visible to the caller.
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  ZuError* last = list ? list->getLastError() : nullptr;
  if (last && last->isMemoryError()) delete list->removeLastError();
}

// Widens an ASCII word so it can be compared with UTF-16 tokens, and returns out so the call can
// stand inside an argument list. The room must hold the terminator too: the longest word used
// here, "FOR UPDATE", takes 11 of the callers' 16 units.
const unsigned short* wideWord(const char* ascii, unsigned short* out) {
  size_t i = 0;
  for (; ascii[i]; i++) out[i] = static_cast<unsigned char>(ascii[i]);
  out[i] = 0;
  return out;
}

}  // namespace

TTCDesc::~TTCDesc() { ramFree(name); }

int16_t TTCDesc::attrGet(void*, uint32_t*, uint32_t) {
  addTTCError(TTC_FAILED, 0)->setMessageId(TTC_MSG_DESC_ATTRIBUTE);
  return TTC_FAILED;
}

int16_t TTCDesc::paramGet(void**, uint32_t) {
  addTTCError(TTC_FAILED, 0)->setMessageId(TTC_MSG_DESC_ATTRIBUTE);
  return TTC_FAILED;
}

// Builds the cache key: the raw text up to the first stop keyword. "SELECT a FROM t WHERE b = 1"
// and the same text with "b = 2" give one key, since what follows WHERE does not change the
// columns. A null key means "do not cache": empty text, another statement kind, a second SELECT,
// or no memory. The caller owns the key.
void generateComparisonString(const unsigned short* sql, uint32_t length, unsigned short** key, uint32_t* keyLength) {
  *key = nullptr;
  *keyLength = 0;
  if (!sql || !length) return;
  unsigned short w[16];
  ZuScannerW scan(sql, length);
  ZuTokenW token;
  scan.getToken(token);
  if (!scan.isEqualCi(token, wideWord("SELECT", w))) return;
  static const char* const kStops[] = {"WHERE", "UNION", "ORDER BY", "GROUP BY", "SELECT", "FOR UPDATE"};
  ZUSIZE_T cut = length;
  bool atKeyword = false, subQuery = false;
  for (;;) {
    ZUSIZE_T before = scan.position;
    scan.getToken(token);
    if (token.type == ZuScannerW::KindEnd) {
      cut = before;
      break;
    }
    // Ten is the length of the longest stop, "FOR UPDATE", so longer tokens need no comparison.
    if (token.length > 10) continue;
    for (const char* stop : kStops) {
      if (scan.isEqualCi(token, wideWord(stop, w))) {
        atKeyword = true;
        // SELECT is the only stop that begins with S, so the first letter is enough. UNION only
        // ends the key here; the SELECT after it is found by the scan below and rules out caching.
        subQuery = stop[0] == 'S';
        break;
      }
    }
    if (atKeyword) {
      cut = before;
      break;
    }
  }
  // A sub-query anywhere: never cached.
  while (atKeyword && !subQuery) {
    scan.getToken(token);
    if (token.type == ZuScannerW::KindEnd) break;
    if (scan.isEqualCi(token, wideWord("SELECT", w))) subQuery = true;
  }
  if (subQuery) return;
  // One unit more than the text for the terminator, which keyLength does not count.
  auto* copy = static_cast<unsigned short*>(ramMalloc((cut + 1) * sizeof(unsigned short)));
  if (!copy) {
    ramClearMemoryError();
    return;
  }
  memcpy(copy, sql, cut * sizeof(unsigned short));
  copy[cut] = 0;
  *key = copy;
  *keyLength = static_cast<uint32_t>(cut);
}

// Frees what the entry holds but not the entry itself, so that addCachedDescription can refill the
// same block in place; releaseDescriptions frees an orphaned block on its own. The nulled key also
// makes the lookup in setDescribe pass over the entry.
void ttcFreeDescCacheEntry(void* block) {
  auto* e = static_cast<TTCDescCacheEntry*>(block);
  if (!e) return;
  ramFree(e->key);
  delete e->entryDescriptions;
  e->key = nullptr;
  e->entryDescriptions = nullptr;
}

// The descShared bit decides who owns the descriptions. If it is set, the cache entry does, and
// this statement only gives back its reference; the last user of an orphaned entry frees it. If it
// is clear, the statement owns the array and deletes it.
void TTCStmt::releaseDescriptions() {
  if (flags & descShared) {
    auto* e = static_cast<TTCDescCacheEntry*>(descCacheEntry);
    if (e && e->refCount) e->refCount--;
    if (e && e->orphaned && !e->refCount) {
      ttcFreeDescCacheEntry(e);
      ramFree(e);
    }
  } else {
    delete descriptions;
  }
  descriptions = nullptr;
  descCacheEntry = nullptr;
  flags &= static_cast<uint8_t>(~descShared);
}

// Takes over the key on every path: it is either stored in an entry or freed, so callers must not
// touch it afterwards. The result is TTC_OK even when nothing was cached, because the statement
// can go on with its own descriptions.
int16_t TTCStmt::addCachedDescription(unsigned short* key, uint32_t keyLength) {
  ZuArrayPVoid* table = server->descriptionCache;
  if (!table || !descriptions || (flags & descShared)) {
    ramFree(key);
    return TTC_OK;
  }
  TTCDescCacheEntry* entry = nullptr;
  if (table->getCount() < server->cachedDescLimit) {
    entry = static_cast<TTCDescCacheEntry*>(ramCalloc(1, sizeof(TTCDescCacheEntry)));
    if (!entry || table->addBlock(entry)) {
      ramClearMemoryError();
      ramFree(entry);
      ramFree(key);
      return TTC_OK;
    }
  } else {
    uint32_t best = 0;
    for (ZUSIZE_T i = 0; i < table->getCount(); i++) {
      auto* e = static_cast<TTCDescCacheEntry*>(table->blockAt(i));
      // An entry in use cannot be replaced: statements still point at its descriptions.
      if (e->refCount) continue;
      // Ages the counts while looking for a victim, so that old popularity fades: a count of 40
      // becomes 20 in this pass and 10 in the next, then stays until it is used again.
      if (e->useCount > 16) e->useCount >>= 1;
      // Wraps modulo 2^32 as the score always has.
      uint32_t score = e->useCount * 32u - e->lastUse;
      if (!entry || score < best) {
        entry = e;
        best = score;
      }
    }
    if (!entry) {
      bump(DescCacheFull);
      ramFree(key);
      return TTC_OK;
    }
    // The block keeps its slot in the table, so the table does not grow past cachedDescLimit.
    ttcFreeDescCacheEntry(entry);
  }
  entry->key = key;
  entry->keyLength = keyLength;
  // Ownership moves here from the statement to the entry. The count of 1 stands for this
  // statement, and descShared makes releaseDescriptions drop that reference instead of deleting
  // the array.
  entry->entryDescriptions = descriptions;
  entry->refCount = 1;
  entry->useCount = 1;
  entry->lastUse = DescCacheTime.load(std::memory_order_relaxed);
  descCacheEntry = entry;
  flags |= descShared;
  bump(DescCacheStatements);
  return TTC_OK;
}

// Reads one column in wire order. Fields that are not kept must still be consumed, since the next
// read starts where this one ends. Errors come back raw; readDescriptions turns them into
// statement errors and deletes d, which also frees a name already allocated.
int16_t TTCStmt::readDescription(TTCNetReadBuffer& r, TTCDesc* d, uint32_t index, int chunked, int fromExecute) {
  const uint32_t v = server->serverVersion;
  int16_t rc = 0;
  int16_t s16 = 0;
  int32_t s32 = 0;
  uint32_t n = 0;
  unsigned char shortName = 0;
  if ((rc = r.getByte(&d->dataType)) || (rc = r.getByte(&d->itemFlags)) || (rc = r.getByte(&d->precision)) ||
      (rc = r.readSB2(&d->scale)) || (rc = r.readSB4(&s32)))
    return rc;
  d->maxLength = static_cast<uint32_t>(s32);
  if ((rc = r.readSB4(&s32))) return rc;
  d->maxArrayLength = static_cast<uint32_t>(s32);
  if ((rc = r.readSB4(&s32))) return rc;
  d->flags2 = static_cast<uint32_t>(s32);
  if ((rc = r.readUB4(&n))) return rc;
  if (n > kTTCNameRoom) return TTC_PROTOCOL;
  if (n && (rc = r.skipVCS())) return rc;
  // The bytes counted by n were skipped, not stored, so the description shows none.
  d->toidLength = 0;
  if ((rc = r.readSB2(&s16))) return rc;
  d->version = static_cast<uint16_t>(s16);
  if ((rc = r.readSB2(&s16))) return rc;
  d->charSetId = static_cast<uint16_t>(s16);
  if ((rc = r.getByte(&d->charSetForm))) return rc;
  // Older servers do not send a character length; reading one would eat the bytes of the next
  // fields, so maxLength stands in.
  if (v >= 90000) {
    if ((rc = r.readSB4(&s32))) return rc;
    d->charLength = s32;
  } else {
    d->charLength = static_cast<int32_t>(d->maxLength);
  }
  if ((rc = r.getByte(&d->nullable)) || (rc = r.getByte(&shortName)) || (rc = r.readUB4(&n))) return rc;
  // The name can be announced by two lengths; the larger one sizes the buffer. With n = 0 and
  // shortName = 5 the room is 5 units plus one, 12 bytes.
  if (chunked && n < shortName) n = shortName;
  if (n > kTTCNameRoom) return TTC_PROTOCOL;
  if (n) {
    d->name = static_cast<unsigned short*>(ramMalloc(static_cast<size_t>(n) * 2 + 2));
    if (!d->name) return TTC_NO_MEMORY;
    int32_t units = 0;
    rc = r.readVCS(d->name, n, &units);
    // A cut name is no reason to drop the column: the description keeps the part that was read.
    if (rc && rc != TTC_CUT) return rc;
    d->nameLength = units;
  }
  // Two more strings are passed over. The inner assignment turns a length above the limit into
  // TTC_PROTOCOL before skipBytes can wait for those bytes.
  for (int skip = 0; skip < 2; skip++)
    if ((rc = r.readUB4(&n)) || (n > kTTCNameRoom && (rc = TTC_PROTOCOL)) || (rc = r.skipBytes(n))) return rc;
  if (v >= 100000 && (rc = r.skipSB4())) return rc;

  // Only an execute reply may change the application's defines, and only for columns that have
  // one.
  if (fromExecute && index < defineCount) {
    TTCDefine* def = defineAt(index);
    // Under longsInMemory only a LONG define's slots hold memory sources:
    // another define keeps its type rather than read a pointer from a value.
    if (def && isLongType(d->dataType) && (!(flags & longsInMemory) || isLongType(def->dataType)))
      def->dataType = d->dataType;
    else if (def && d->maxLength == 0)
      def->maxLength = 0;
  } else if (d->dataType == 181) {
    // Here the length follows from the scale, not from the wire: scale 0 gives 27 and scale 6
    // gives 34.
    d->maxLength = d->scale < 1 ? 27u : static_cast<uint32_t>(d->scale) + 28u;
  }
  return TTC_OK;
}

// Reads the column count and that many descriptions. If the statement already has descriptions,
// the new ones are still parsed, to keep the stream aligned and to update the defines, and then
// dropped. Execute replies carry one extra byte in front and extra fields behind, which the plain
// describe reply does not have.
int16_t TTCStmt::readDescriptions(TTCNetReadBuffer& r, int chunked, int fromExecute) {
  uint16_t count = 0;
  int16_t rc = r.readUB2(&count);
  if (!rc && fromExecute) rc = r.skipBytes(1);
  if (rc) return readFailed(rc);
  const bool keep = descriptions == nullptr;
  if (keep) {
    descriptions = new ZuArray;
    if (!descriptions) return TTC_FAILED;
    // The array deletes its elements, so releasing the descriptions needs only one delete.
    descriptions->flags |= ZuArray::OwnsElements;
    descCacheEntry = nullptr;
    columnCount = count;
  }
  for (uint32_t i = 0; i < count; i++) {
    TTCDesc* d = new TTCDesc(this);
    if (!d) return TTC_FAILED;
    if ((rc = readDescription(r, d, i, chunked, fromExecute)) != 0) {
      delete d;
      // Lack of memory is not a fault of the stream, so it bypasses readFailed.
      if (rc == TTC_NO_MEMORY) return TTC_FAILED;
      return readFailed(rc);
    }
    if (!keep) {
      delete d;
    } else if (descriptions->add(d)) {
      delete d;
      return TTC_FAILED;
    }
  }
  if (fromExecute) {
    uint32_t n = 0;
    if ((rc = r.readUB4(&n)) || (n > kTTCNameRoom && (rc = TTC_PROTOCOL)) || (n && (rc = r.skipVCS())))
      return readFailed(rc);
    if (server->serverVersion >= 100000 && ((rc = r.skipSB4()) || (rc = r.skipSB4()))) return readFailed(rc);
  }
  // Only descriptions taken from this reply are offered to the cache. For the describe call
  // fromExecute is 0, and setDescribe does the caching itself once the final status is known.
  if (keep && fromExecute && server->cachedDescLimit && cursorText && sqlTextW) {
    unsigned short* key = nullptr;
    uint32_t keyLength = 0;
    generateComparisonString(sqlTextW, sqlLengthW, &key, &keyLength);
    if (key) addCachedDescription(key, keyLength);
  }
  return TTC_OK;
}

int16_t TTCStmt::getColumnDescriptions(int chunked, int fromExecute) {
  return readDescriptions(readBuffer, chunked, fromExecute);
}

// Handles a describe message inside an execute reply and hands back the byte that follows it, the
// code of the next message, so the caller can go on with the reply. A failure from
// getColumnDescriptions is already recorded and is returned as it is.
int16_t TTCStmt::readDescribeMessage(unsigned char* code) {
  TTCNetReadBuffer& r = readBuffer;
  int16_t rc = r.skipCLR();
  if (!rc) rc = r.skipSB4();
  if (rc) return readFailed(rc);
  if ((rc = getColumnDescriptions((server->conversionFlags & 2) ? 1 : 0, 1)) != 0) return rc;
  if ((rc = r.getByte(code)) != 0) return readFailed(rc);
  return TTC_OK;
}

// Fills target from the bytes in this statement's buffer. Without a target a temporary statement
// takes them, because the value must be consumed either way for the next one to be read correctly.
int16_t TTCStmt::processOall8RefCursor(TTCStmt* target) {
  TTCStmt* temporary = nullptr;
  if (!target) {
    temporary = target = new TTCStmt(server);
    if (!target) return TTC_NO_MEMORY;
  }
  TTCNetReadBuffer& r = readBuffer;
  int16_t rc = r.skipBytes(1);
  if (!rc) rc = r.skipUB2();
  if (rc) {
    delete temporary;
    return readFailed(rc);
  }
  // The target reads its describe information from this reply.
  rc = target->readDescriptions(r, (server->conversionFlags & 2) ? 1 : 0, 1);
  int16_t id = 0;
  if (!rc && (rc = r.readSB2(&id)) != 0) rc = readFailed(rc);
  if (!rc) {
    target->cursorType = kCursorOall8;
    target->cursorId = id;
    // A nonzero state lets setDescribe accept the cursor, which it otherwise rejects as not
    // parsed.
    target->state = 32;
  }
  if (temporary) {
    // Its cursor is not ours to close.
    temporary->cursorId = 0;
    delete temporary;
  }
  return rc;
}

// Mode 1 asks the cache only and returns TTC_OK even on a miss, so the caller must look at
// columnCount. Mode 2 skips the lookup and asks the server. Other modes try the cache first and
// then the server. An open cursor is described by its id, otherwise by sql or, if that is null, by
// the statement's own text.
int16_t TTCStmt::setDescribe(uint32_t mode, const unsigned short* sql, uint32_t length) {
  unsigned short* key = nullptr;
  uint32_t keyLength = 0;
  ZuArrayPVoid* table = server->descriptionCache;
  if (server->cachedDescLimit && sqlTextW && table) {
    if (mode == 1 && !table->getCount()) return TTC_OK;
    generateComparisonString(sqlTextW, sqlLengthW, &key, &keyLength);
    if (!key && mode == 1) return TTC_OK;
  } else if (mode == 1) {
    return TTC_OK;
  }
  if (key && mode != 2) {
    uint32_t now = DescCacheTime.fetch_add(1, std::memory_order_relaxed) + 1;
    bump(DescCacheLookups);
    for (ZUSIZE_T i = 0; i < table->getCount(); i++) {
      auto* e = static_cast<TTCDescCacheEntry*>(table->blockAt(i));
      // The match is exact, unit by unit: "select a" and "SELECT a" are different keys.
      if (!e->key || e->keyLength != keyLength || memcmp(e->key, key, keyLength * sizeof(unsigned short))) continue;
      // The old descriptions must go first, since this call also clears descCacheEntry and the
      // descShared bit that are set next.
      releaseDescriptions();
      descCacheEntry = e;
      descriptions = e->entryDescriptions;
      columnCount = static_cast<uint32_t>(descriptions->getCount());
      flags |= descShared;
      e->refCount++;
      e->useCount++;
      e->lastUse = now;
      bump(DescCacheHits);
      ramFree(key);
      return TTC_OK;
    }
    if (mode == 1) {
      ramFree(key);
      return TTC_OK;
    }
  }
  if (cursorId && state == 0) {
    ramFree(key);
    record(TTC_FAILED, TTC_MSG_NOT_PARSED);
    return TTC_FAILED;
  }
  TTCNetWriteBuffer& w = writeBuffer;
  unsigned char* temporary = nullptr;
  const unsigned char* textOut = nullptr;
  uint32_t textLength = 0;
  int16_t rc = 0;
  if (!cursorId) {
    if (sql) {
      CharacterConverter* cc = readBuffer.converter ? readBuffer.converter : server->readBuffer.converter;
      // Worst case for the conversion: 100 units at a maxCharSize of 3 need 301 bytes. The cast
      // comes first so the product is computed as size_t.
      size_t room = static_cast<size_t>(length) * static_cast<uint32_t>(server->maxCharSize) + 1;
      temporary = new (std::nothrow) unsigned char[room];
      ZUSIZE_T written = 0;
      if (!temporary || !cc ||
          cc->uxUCS2ToAnsi(temporary, room, const_cast<unsigned short*>(sql), static_cast<ZUSIZE_T>(length), &written,
                           server->codePage, 0) != 0) {
        delete[] temporary;
        ramFree(key);
        return record(TTC_FAILED);
      }
      textOut = temporary;
      textLength = static_cast<uint32_t>(written);
    } else {
      if ((rc = convertText()) != 0 || !cursorText) {
        ramFree(key);
        return rc ? rc : record(TTC_INVALID, TTC_MSG_NO_TEXT);
      }
      textOut = cursorText;
      textLength = sqlLength;
    }
  }
  w.startPacket(tns::kData);
  w.writeBytes(DescribePacketStart + 2, sizeof DescribePacketStart - 2);
  if (cursorId) {
    w.writeSB4(cursorId);
    w.writeBytes(DescribePacketMiddleCursor, sizeof DescribePacketMiddleCursor);
  } else {
    w.writeBytes(DescribePacketMiddleStr2, sizeof DescribePacketMiddleStr2);
    w.writeSB4(static_cast<int32_t>(textLength));
    w.writeBytes(DescribePacketMiddleStr, sizeof DescribePacketMiddleStr);
    w.writeString(textOut, static_cast<int32_t>(textLength), (server->conversionFlags & 2) ? 1 : 0);
  }
  delete[] temporary;
  if (w.status) {
    ramFree(key);
    return wrote(w.status);
  }
  // The shift binds tighter than the bar: the packet type is in the low byte and the expected
  // message code in the next one.
  rc = callBuffer(tns::kData | ttc::kParameters << 8, nullptr, nullptr, nullptr, server);
  if (!rc) rc = getColumnDescriptions((server->conversionFlags & 2) ? 1 : 0, 0);
  unsigned char code = 0;
  if (!rc && (rc = readBuffer.getByte(&code)) != 0) rc = readFailed(rc);
  // The descriptions must be followed by the error message, which carries the call's status on
  // success as well.
  if (!rc && code != ttc::kError) rc = record(TTC_PROTOCOL);
  if (!rc) {
    rc = processTTIOError(server, nullptr, nullptr, nullptr);
    if (rc == 100) flags &= static_cast<uint8_t>(~rowsPending);
    if (!rc) flags |= rowsPending;
  }
  // Only a description whose call ended with 0 is cached; a result of 100 also ends in the other
  // branch.
  if (!rc && key && table)
    addCachedDescription(key, keyLength);
  else
    ramFree(key);
  return rc;
}

// 0xFFFFFFFF marks a count not yet known. After a cache miss in mode 1 it is still there and comes
// back as -1; a failed describe gives -3 for error -3123 and -2 otherwise.
int32_t TTCStmt::getDescribeCount(uint32_t mode, const unsigned short* sql, uint32_t length) {
  if (columnCount != 0xFFFFFFFFu) return static_cast<int32_t>(columnCount);
  int16_t rc = setDescribe(mode, sql, length);
  if (rc) return rc == -3123 ? -3 : -2;
  return static_cast<int32_t>(columnCount);
}

// Positions count from 1. The result points into the statement's descriptions, so it must not be
// deleted and ends with them.
int16_t TTCStmt::paramGet(void** description, uint32_t position) {
  if (!description) {
    record(TTC_FAILED);
    return TTC_FAILED;
  }
  if (columnCount == 0xFFFFFFFFu && setDescribe(0, nullptr, 0)) {
    record(TTC_FAILED);
    return TTC_FAILED;
  }
  if (!position || position > columnCount) return record(TTC_INVALID, TTC_MSG_BAD_POSITION);
  // columnCount is set before the descriptions are read, so after a failed read it can exceed what
  // the array holds.
  ZuObject* d = descriptions && position <= descriptions->getCount() ? descriptions->at(position - 1) : nullptr;
  if (!d) {
    record(TTC_FAILED, TTC_MSG_NO_DESCRIPTION);
    return TTC_FAILED;
  }
  *description = d;
  return TTC_OK;
}
