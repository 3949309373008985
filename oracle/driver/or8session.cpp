// The session's time zones and regions as the server reports them: each
// query runs on a statement of its own, repeats what answers the retry
// status, and translates every other failure.
#include <cstring>

#include "baseerr.h"
#include "or8connection.h"
#include "or8tnsnames.h"
#include "zumemory.h"

namespace {

const char16_t kBothOffsets[] = u"SELECT TZ_OFFSET (DBTIMEZONE), TZ_OFFSET (SESSIONTIMEZONE) FROM DUAL";
const char16_t kSessionOffset[] = u"SELECT TZ_OFFSET (SESSIONTIMEZONE) FROM DUAL";
// The timestamp text names no zone, so the server applies the session's own; DUMP then shows the
// stored bytes, from which or8DumpRegionId takes the region number.
const char16_t kRegionDump[] =
    u"SELECT DUMP(TO_TIMESTAMP_TZ('1999-12-0111:00:00','YYYY-MM-DDHH:MI:SSTZR')) FROM DUAL";
const char16_t kTransitions[] = u"BEGIN DBMS_UTILITY.GET_TZ_TRANSITIONS (:i1,:o1);END;";
// Each figure counts units without the terminating null, so a text whose length changes does not
// compile until its figure is changed too.
static_assert(sizeof kBothOffsets / 2 - 1 == 68 && sizeof kSessionOffset / 2 - 1 == 44 &&
                  sizeof kRegionDump / 2 - 1 == 84 && sizeof kTransitions / 2 - 1 == 52,
              "the texts' lengths");

const unsigned short* W16(const char16_t* t) { return reinterpret_cast<const unsigned short*>(t); }
template <size_t N>
uint32_t len(const char16_t (&)[N]) {
  return static_cast<uint32_t>(N - 1);
}

// Oracle external types of the queries.
enum : uint16_t { kVarchar2 = 1, kInteger = 3, kLongRaw = 95 };
const uint32_t kOffsetRoom = 16;
const uint32_t kDumpRoom = 512;
}  // namespace

// One call, repeated while the policy asks for it; 0 or 1.
template <class Call>
static int repeated(Or8Connection* c, Call call) {
  // There is no limit on the repeats, so call has to be something that can run again from its
  // start.
  for (;;) {
    int16_t rc = call();
    if (!rc) return 0;
    if (c->processStdErrors(rc) != OR8_RETRY) return 1;
  }
}

// The statement's text and columns are set; execute it and have its one row.
static int runQuery(Or8Connection* c, TTCStmt* s) {
  const bool combined = (c->wireProtocolOptimizations & 16) != 0;
  uint32_t fetched = 1;
  uint32_t* fetch = (c->wireProtocolOptimizations & 4) ? &fetched : nullptr;
  if (repeated(c, [&] {
        // The execute is given a pointer to this count, so a repeat must ask for one row afresh.
        fetched = 1;
        return combined ? s->stmtExecuteOall8(1, 0, 1, fetch) : s->stmtExecute(1, 0, fetch);
      }))
    return 1;
  if (fetch && fetched) return 0;
  return repeated(c, [&] {
    int16_t rc = combined ? s->stmtFetchOall8(1, 0) : s->stmtFetch(1, 0);
    // A missing row is not a failure here: the callers set their indicators to -1 beforehand, and
    // so report it later as an invalid value.
    return rc == 100 ? static_cast<int16_t>(0) : rc;
  });
}

// Prepares the query, defines one or two text columns, runs it and parses each text, such as
// +05:30, into hours[i] and minutes[i]. Once opened, the statement is closed whether or not a step
// failed. On failure the first output may already be written, so callers pass temporaries.
int Or8Connection::getTimezone(const unsigned short* sql, uint32_t length, int twoColumns, int8_t* hours,
                               int8_t* minutes) {
  TTCStmt* s = nullptr;
  if (openStmt(&s)) {
    if (s) closeStmt(&s);
    return 1;
  }
  unsigned char columns[2][kOffsetRoom] = {};
  int16_t indicators[2] = {-1, -1};
  uint16_t lengths[2] = {};
  const int n = twoColumns ? 2 : 1;
  int failed = repeated(this, [&] { return s->stmtPrepare(sql, length); });
  for (int i = 0; !failed && i < n; i++) {
    TTCDefine* d = nullptr;
    failed = repeated(this, [&] {
      return s->defineByPos(&d, static_cast<uint32_t>(i + 1), columns[i], kOffsetRoom, kVarchar2,
                            static_cast<int16_t>(server->wireCharSet), 1, &indicators[i], &lengths[i], nullptr);
    });
  }
  if (!failed) failed = runQuery(this, s);
  for (int i = 0; !failed && i < n; i++) {
    uint32_t got = lengths[i] < kOffsetRoom ? lengths[i] : kOffsetRoom;
    if (indicators[i] == -1 || or8ParseTzOffset(columns[i], got, &hours[i], &minutes[i])) {
      addOdbcError(OR8_ERR_GENERAL, TTC_MSG_INVALID);
      failed = 1;
    }
  }
  if (closeStmt(&s)) {
    oracleError();
    failed = 1;
  }
  return failed;
}

// Index 0 is the database's offset and index 1 the session's, in the order of the query's columns.
// connData changes only after both have been parsed.
int Or8Connection::getDatabaseTimezone() {
  int8_t hours[2] = {}, minutes[2] = {};
  if (getTimezone(W16(kBothOffsets), len(kBothOffsets), 1, hours, minutes)) return 1;
  connData->dbTzHours = hours[0];
  connData->dbTzMinutes = minutes[0];
  connData->sessionTzHours = hours[1];
  connData->sessionTzMinutes = minutes[1];
  calculateLocalTimeZoneOffset();
  return 0;
}

int Or8Connection::getSessionTimezone() {
  // For a server version below 90000 nothing is asked and the stored offsets stay as they are,
  // with success returned.
  if (connData->serverVersion < 90000) return 0;
  int8_t hours = 0, minutes = 0;
  if (getTimezone(W16(kSessionOffset), len(kSessionOffset), 0, &hours, &minutes)) return 1;
  connData->sessionTzHours = hours;
  connData->sessionTzMinutes = minutes;
  calculateLocalTimeZoneOffset();
  return 0;
}

// Works from all four stored values, so it must run again after one of them changes;
// getSessionTimezone relies on the database offset stored earlier.
void Or8Connection::calculateLocalTimeZoneOffset() {
  or8TzDifference(connData->dbTzHours, connData->dbTzMinutes, connData->sessionTzHours, connData->sessionTzMinutes,
                  &connData->tzDiffHours, &connData->tzDiffMinutes);
}

// Answers from the cache until sessionTzStale is set. A failed query returns zeros and leaves the
// flag set, so the next call asks again.
int Or8Connection::getTzSessionOffset(int8_t* hours, int8_t* minutes) {
  if (sessionTzStale) {
    int8_t h = 0, m = 0;
    if (getTimezone(W16(kSessionOffset), len(kSessionOffset), 0, &h, &m)) {
      *hours = *minutes = 0;
      return 1;
    }
    cachedSessionTzHours = h;
    cachedSessionTzMinutes = m;
    sessionTzStale = false;
  }
  *hours = cachedSessionTzHours;
  *minutes = cachedSessionTzMinutes;
  return 0;
}

// While the answer is not stale it comes from currentRegion, where null means no region and leaves
// *regionId unwritten. Otherwise the server is asked, and an id of 0 means no region. The id is
// not stored here: currentRegion is set by getTzRegionTransitions.
int Or8Connection::getTZSessionRegion(uint32_t* regionId, int* isRegion) {
  if (!regionStale) {
    if (currentRegion) {
      *regionId = currentRegion->regionId;
      *isRegion = 1;
    } else {
      *isRegion = 0;
    }
    return 0;
  }
  TTCStmt* s = nullptr;
  if (openStmt(&s)) {
    if (s) closeStmt(&s);
    return 1;
  }
  unsigned char dump[kDumpRoom] = {};
  int16_t indicator = -1;
  uint16_t length = 0;
  TTCDefine* d = nullptr;
  int failed = repeated(this, [&] { return s->stmtPrepare(W16(kRegionDump), len(kRegionDump)); });
  if (!failed)
    failed = repeated(this, [&] {
      return s->defineByPos(&d, 1, dump, kDumpRoom, kVarchar2, static_cast<int16_t>(server->wireCharSet), 1,
                            &indicator, &length, nullptr);
    });
  if (!failed) failed = runQuery(this, s);
  uint32_t id = 0;
  if (!failed) {
    const int swap = server->serverByteOrder == 1;
    if (indicator == -1 || or8DumpRegionId(dump, length < kDumpRoom ? length : kDumpRoom, swap, &id)) {
      addOdbcError(OR8_ERR_GENERAL, TTC_MSG_INVALID);
      failed = 1;
    }
  }
  if (closeStmt(&s)) {
    oracleError();
    failed = 1;
  }
  if (failed) return 1;
  *regionId = id;
  *isRegion = id != 0;
  regionStale = false;
  return 0;
}

// Searches the current region, then the cache, then the server, and makes what it finds the
// current region. The connection keeps using the object, so the caller must not delete it.
int Or8Connection::getTzRegionTransitions(uint32_t regionId, TZRType** region) {
  if (currentRegion && currentRegion->regionId == regionId) {
    *region = currentRegion;
    return 0;
  }
  for (ZUSIZE_T i = 0; i < regionCache->getCount(); i++) {
    auto* r = static_cast<TZRType*>(regionCache->at(i));
    if (r->regionId == regionId) {
      *region = currentRegion = r;
      return 0;
    }
  }
  if (addTzRegionTransitions(regionId, region)) return 1;
  currentRegion = *region;
  return 0;
}

// Has the server fill a raw block with one region's transitions, reads it into a new TZRType and
// puts that in regionCache. *region is set only when every step has succeeded.
int Or8Connection::addTzRegionTransitions(uint32_t regionId, TZRType** region) {
  TTCStmt* s = nullptr;
  if (openStmt(&s)) {
    if (s) closeStmt(&s);
    return 1;
  }
  auto* block = static_cast<unsigned char*>(ramMalloc(kOr8TransitionBlock));
  if (!block) {
    ramAddMemoryError();
    closeStmt(&s);
    return 1;
  }
  memset(block, 0, kOr8TransitionBlock);
  int32_t id = static_cast<int32_t>(regionId);
  int16_t indicator = -1;
  uint16_t received = 0;
  TTCBind* in = nullptr;
  TTCBind* out = nullptr;
  s->flags |= TTCStmt::plsql;
  int failed = repeated(this, [&] { return s->stmtPrepare(W16(kTransitions), len(kTransitions)); });
  if (!failed) failed = repeated(this, [&] { return s->bindByPos(&in, 1, &id, 4, kInteger, nullptr, nullptr, nullptr); });
  if (!failed)
    failed = repeated(this, [&] {
      return s->bindByPos(&out, 2, block, static_cast<int32_t>(kOr8TransitionBlock), kLongRaw, &indicator, &received,
                          nullptr);
    });
  if (!failed) {
    // The bind objects come from bindByPos, so the directions can be set only now, and they have
    // to be in place before the execute.
    in->direction = 0x20;
    out->direction = 0x10;
    const bool combined = (wireProtocolOptimizations & 16) != 0;
    failed = repeated(this, [&] { return combined ? s->stmtExecuteOall8(1, 0, 0, nullptr) : s->stmtExecute(1, 0, nullptr); });
  }
  TZRType* r = nullptr;
  if (!failed) {
    // The value follows its 4-byte length in the slot.
    uint32_t used = 4u + received;
    // With 100 bytes received, used is 104; the cap keeps the reader within the block when the
    // reported length is larger.
    if (used > kOr8TransitionBlock) used = kOr8TransitionBlock;
    r = new TZRType;
    if (!r || !r->transitions) {
      ramAddMemoryError();
      failed = 1;
    } else if (indicator == -1 || or8ReadTransitions(block, used, r)) {
      addOdbcError(OR8_ERR_GENERAL, TTC_MSG_INVALID);
      failed = 1;
    } else {
      r->regionId = static_cast<uint16_t>(regionId);
      if (regionCache->add(r)) {
        ramAddMemoryError();
        failed = 1;
      }
    }
    // On these failures the cache has not taken r, so it is deleted here.
    if (failed) delete r;
  }
  ramFree(block);
  // A failed close returns 1 even when r is already cached; r then stays in the cache, where a
  // later getTzRegionTransitions finds it.
  if (closeStmt(&s)) {
    oracleError();
    failed = 1;
  }
  if (failed) return 1;
  *region = r;
  return 0;
}
