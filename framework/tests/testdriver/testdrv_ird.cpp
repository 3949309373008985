// The test driver's result columns: described into the IRD from the script,
// and one column attribute of the driver's own.
#include <cstring>

#include "baseerr.h"
#include "basestr.h"
#include "testdrv.h"
#include "zumemory.h"

namespace {
// A UTF-8 script text as the record's own UTF-16 text (null when empty);
// 1 when memory ran out.
int replaceText(BaseTextTraits::Unit** field, const char* text) {
  // The old text is freed and the field cleared before anything can fail, so an empty text or a
  // failed allocation leaves null and not a freed pointer.
  ramFree(*field);
  *field = nullptr;
  // Reads at most 32 bytes, so a longer text is cut there.
  size_t n = strnlen(text, 32);
  if (!n) return 0;
  auto* out = static_cast<BaseTextTraits::Unit*>(ramMalloc((n + 1) * sizeof(BaseTextTraits::Unit)));
  if (!out) {
    ramAddMemoryError();
    return 1;
  }
  for (size_t i = 0; i < n; i++) out[i] = static_cast<unsigned char>(text[i]);
  out[n] = 0;
  *field = out;
  return 0;
}
}  // namespace

int testDriverDescribeResult(BaseStatement* s, const TestDriverResult& result) {
  const int32_t max = static_cast<int32_t>(sizeof result.columns / sizeof result.columns[0]);
  // A negative count becomes 0 and one beyond the script's array becomes the array's size, so the
  // loop stays inside result.columns.
  const uint16_t count = static_cast<uint16_t>(result.count < 0 ? 0 : result.count > max ? max : result.count);
  if (s->ird->setCount(count)) return 1;
  for (uint16_t i = 1; i <= count; i++) {
    const TestDriverColumn& c = result.columns[i - 1];
    auto* r = static_cast<BaseIRDRecord*>(s->ird->record(i));
    // A borrowed name belongs to someone else. Dropping the pointer keeps replaceText from freeing
    // it; from here on the record owns its name.
    if (r->nameBorrowed) r->name = nullptr;
    r->nameBorrowed = 0;
    r->keep = 0;
    // A failure leaves before resultColumns and ColumnsDescribed are set, so the result isn't
    // marked as described.
    if (replaceText(&r->name, c.name) || replaceText(&r->baseColumnName, c.baseName) ||
        replaceText(&r->tableName, c.tableName))
      return 1;
    r->type = c.type;
    r->length = static_cast<SQLLEN>(c.length);
    r->octetLength = static_cast<SQLLEN>(c.length);
    r->precision = c.precision;
    r->scale = c.scale;
    r->nullable = c.nullable;
    r->intervalPrecision = c.intervalPrecision;
    r->flags = c.flags;
    r->driverFlag = c.driverFlag;
    r->searchable = c.searchable;
    // The interval code is the offset within the type's group: SQL_TYPE_DATE, 91, gives 1 and
    // SQL_TYPE_TIMESTAMP, 93, gives 3; interval types 101 to 113 give 1 to 13, other types 0.
    r->intervalCode = c.type >= SQL_TYPE_DATE && c.type <= SQL_TYPE_TIMESTAMP ? static_cast<int16_t>(c.type - 90)
                      : c.type > 100 && c.type <= 113                        ? static_cast<int16_t>(c.type - 100)
                                                                              : 0;
  }
  s->resultColumns = count;
  s->stmtFlags |= BaseStatement::ColumnsDescribed;
  return 0;
}

// A scripted failure is tested before the pending count and so doesn't use it up. Pending returns
// 0 as well; the caller tells it from a finished description by AsyncPending.
int TestStatement::calcNumResultCols() {
  TestDriverResult& r = script->result;
  r.describeCalls++;
  if (r.failDescribe) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  if (r.pendingDescribes > 0) {
    r.pendingDescribes--;
    stmtFlags |= AsyncPending;
    return 0;
  }
  stmtFlags &= ~AsyncPending;
  if (!r.describe) return BaseStatement::calcNumResultCols();
  return testDriverDescribeResult(this, r);
}

// Answers only TD_DRIVER_ATTRIBUTE itself and passes other fields on. The number names the column
// it was asked for: column 2 gives 1002.
int TestStatement::nonStdColAttributes(uint16_t column, uint16_t field, BaseOutString* text, SQLLEN* number) {
  if (field != TD_DRIVER_ATTRIBUTE) return BaseStatement::nonStdColAttributes(column, field, text, number);
  static const unsigned short kText[] = {'d', 'r', 'i', 'v', 'e', 'r'};
  // One buffer may serve both (descriptor fields): the text where there is
  // room for one, else the number.
  if (text && text->buffer && text->bufferLength > 0)
    text->setValue(kText, sizeof kText, 1, 2);
  else if (number)
    *number = 1000 + column;
  return 0;
}
