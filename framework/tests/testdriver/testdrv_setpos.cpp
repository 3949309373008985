// The test driver's positioned operations: a scripted setPosition, native
// row hooks that count and record what they are given, and the executions
// of the framework's generated statements recorded with their parameters.
#include <cstring>

#include "baseerr.h"
#include "testdrv.h"

namespace {
TestDriverSetPos& setPos() { return testDriverControl.setPos; }

// Counted; fails with a general error while the script says so.
int hook(TestDriverRowHook kind) {
  TestDriverSetPos& p = setPos();
  p.hookCalls[kind]++;
  // One bit for each hook kind, so several hooks can fail at once, and each goes on failing until
  // its bit is cleared.
  if (p.failHooks & (1u << kind)) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  return 0;
}

// ASCII is all the tests compare; other units show as '?'.
template <class Unit>
void recordText(char* out, size_t size, const Unit* text, SQLLEN length) {
  // The text is bounded by its length, not by a terminator, and is cut to leave room for one in
  // the record. Null text gives an empty string.
  size_t i = 0;
  for (; text && i < static_cast<size_t>(length) && i + 1 < size; i++)
    out[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  out[i] = 0;
}
}  // namespace

// The arguments are recorded whether or not the script answers; without a script the return is 2.
// Of the scripted answers only 1 adds an error, the others are passed back alone.
int TestStatement::setPosition(uint16_t row, uint16_t operation, uint16_t lockType) {
  TestDriverSetPos& p = setPos();
  p.setPositionCalls++;
  p.row = row;
  p.operation = operation;
  p.lockType = lockType;
  if (!p.scripted) return 2;
  if (p.answer == 1) addOdbcError(BASE_ERR_GENERAL);
  return p.answer;
}

int TestStatement::prepareForUpdate() { return hook(TD_HOOK_PREPARE_UPDATE); }
int TestStatement::prepareForInsert() { return hook(TD_HOOK_PREPARE_INSERT); }
int TestStatement::updateRow() { return hook(TD_HOOK_UPDATE_ROW); }
int TestStatement::insertRow() { return hook(TD_HOOK_INSERT_ROW); }
int TestStatement::deleteRow() { return hook(TD_HOOK_DELETE_ROW); }

// Counted without asking failHooks, so an abort succeeds even while the other hooks are made to
// fail.
int TestStatement::abortRowModification() {
  setPos().hookCalls[TD_HOOK_ABORT]++;
  return 0;
}

int TestStatement::updateColumn(uint16_t column, const BaseDataValue* value) {
  TestDriverSetPos& p = setPos();
  // Only the first 12 values are kept, but valueCount goes on rising, so a test still sees how
  // many columns were given.
  if (p.valueCount < 12) {
    TestDriverColumnValue& v = p.values[p.valueCount];
    v = TestDriverColumnValue{column, rowNumber, static_cast<int64_t>(value->length), static_cast<int32_t>(value->type),
                              value->isNull, {}};
    // The full length is recorded above, the bytes only up to 16: a value of 40 bytes shows length
    // 40 and its first 16 bytes.
    if (value->data && value->length > 0)
      memcpy(v.bytes, value->data, static_cast<size_t>(value->length < 16 ? value->length : 16));
  }
  p.valueCount++;
  return hook(TD_HOOK_UPDATE_COLUMN);
}

int testDriverGeneratedExecution(BaseStatement* s) {
  TestDriverSetPos& p = setPos();
  // Pending calls leave before generatedCount rises, so a statement that pends twice is recorded
  // once, when it runs.
  if (p.pendingExecutes > 0) {
    p.pendingExecutes--;
    s->stmtFlags |= BaseStatement::AsyncPending;
    return 0;
  }
  s->stmtFlags &= ~BaseStatement::AsyncPending;
  // n is the zero-based place of this execution. The count rises past 6, but only the first six
  // have a record.
  const int32_t n = p.generatedCount++;
  if (n >= 6) return 0;
  TestDriverGenerated& g = p.generated[n];
  g = TestDriverGenerated{};
  recordText(g.text, sizeof g.text, s->savedText, s->savedTextLength);
  g.paramCount = s->ipd->getCount();
  // paramCount holds the full count; details are kept for the first four parameters.
  for (uint16_t k = 1; k <= s->ipd->getCount() && k <= 4; k++) {
    const BaseAXDRecord* a = s->currentAPD->axdRecord(k);
    TestDriverGenerated::Param& param = g.params[k - 1];
    // The address is kept as a number, so a test can check which buffer was bound.
    param.data = reinterpret_cast<uintptr_t>(a->dataPtr);
    // The indicator pointer goes before the octet length pointer; with neither, the value counts
    // as SQL_NTS.
    const SQLLEN* length = a->indicatorPtr ? a->indicatorPtr : a->octetLengthPtr;
    param.indicator = length ? *length : SQL_NTS;
    const BaseIPDRecord* ipdRecord = s->ipd->ipdRecord(k);
    // A value collected at execution is in the record's own buffer.
    const void* data = param.indicator == SQL_DATA_AT_EXEC ? ipdRecord->ownedBuffer : a->dataPtr;
    // How many bytes may be read: the collected length for data at execution, the indicator when
    // it is not negative, one byte for SQL_NTS, none for the rest, such as null. At most 8 are
    // copied, so an indicator of 20 gives 8.
    const SQLLEN readable = param.indicator == SQL_DATA_AT_EXEC ? ipdRecord->ownedLength
                            : param.indicator >= 0 ? param.indicator
                            : param.indicator == SQL_NTS ? 1 : 0;
    if (data && readable > 0) memcpy(param.bytes, data, static_cast<size_t>(readable < 8 ? readable : 8));
  }
  return 0;
}

int testDriverGeneratedRowCount(SQLLEN* count) {
  const TestDriverSetPos& p = setPos();
  // Asked after the execution has been counted, so the latest one is at generatedCount - 1. With
  // affectedScript at 2, the first two executions answer affected[0] and affected[1], and the
  // third answers 1.
  const int32_t i = p.generatedCount - 1;
  *count = i >= 0 && i < p.affectedScript && i < 8 ? static_cast<SQLLEN>(p.affected[i]) : 1;
  return 0;
}

int ScriptedExecStatement::fetchRandomRow(SQLULEN row, uint16_t* status, uint16_t lock) {
  // The base call comes first because it writes the status and moves the position; the scripted
  // gone row then overrides only the status. A goneRow of 0 matches nothing.
  if (TestStatement::fetchRandomRow(row, status, lock)) return 1;
  if (row && row == setPos().goneRow) *status = 3;
  return 0;
}
