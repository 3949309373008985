/*
 * Answers information queries by searching the driver's chain of sorted tables, then the
 * framework's defaults, and turning the row found into something a caller can use. getInfo follows
 * the indirect kinds: one is put to getAskedForInfo, another names a resource whose text is copied
 * to the heap. Through mustFree it tells the caller whether the text is theirs to release with
 * ramFree. getCharInfo builds on it for one-character answers and does that release itself.
 */
#include "baseinfo.h"

#include <cstring>

#include "baseconn.h"
#include "baseerr.h"
#include "zumemory.h"
#include "zustrcopy.h"

namespace {
const BaseInfoRow kNoRows[1] = {{0, 0, BASE_INFO_NOT_FOUND}};

unsigned short* copyUnits(const unsigned short* text) {
  ZUSIZE_T n = text ? strLen(text) : 0;
  unsigned short* copy = static_cast<unsigned short*>(ramMalloc((n + 1) * sizeof(unsigned short)));
  if (!copy) {
    ramAddMemoryError();
    return nullptr;
  }
  if (n) memcpy(copy, text, n * sizeof(unsigned short));
  copy[n] = 0;
  return copy;
}
}  // namespace

// The rows come with the SQLGetInfo work; until then the drivers' own
// tables answer.
const BaseInfoType BASE_DEFAULT_INFO = {0, nullptr, kNoRows};

void findInfo(const BaseInfoType* table, uint16_t infoType, void** value, BaseInfoValType* kind) {
  *kind = BASE_INFO_NOT_FOUND;
  for (const BaseInfoType* t = table ? table : &BASE_DEFAULT_INFO; t;) {
    uint32_t low = 0, high = t->count;
    while (low < high) {
      uint32_t middle = low + (high - low) / 2;
      const BaseInfoRow& row = t->rows[middle];
      if (row.infoType == infoType) {
        *value = reinterpret_cast<void*>(row.value);
        *kind = row.kind;
        return;
      }
      if (row.infoType < infoType)
        low = middle + 1;
      else
        high = middle;
    }
    // The defaults follow the end of a driver's chain exactly once: reaching their own end stops
    // the walk, where restarting them would loop forever on an unknown infoType.
    if (t->next)
      t = t->next;
    else
      t = t == &BASE_DEFAULT_INFO ? nullptr : &BASE_DEFAULT_INFO;
  }
}

int BaseConnection::getInfo(uint16_t infoType, void** value, BaseInfoValType* kind, unsigned int* mustFree) {
  // Callers that cannot free a text always pass mustFree.
  unsigned int localFree = 0;
  if (!mustFree) mustFree = &localFree;
  *mustFree = 0;
  *value = nullptr;
  if (hasCap(capAllInfoByHook))
    *kind = BASE_INFO_ASK_DRIVER;
  else
    findInfo(infoTable, infoType, value, kind);
  switch (*kind) {
    case BASE_INFO_ASK_DRIVER:
      if (getAskedForInfo(infoType, value, kind)) return 1;
      if (*kind == BASE_INFO_TEXT) *mustFree = 1;
      break;
    case BASE_INFO_RESOURCE: {
      unsigned short text[BASE_RESOURCE_BYTES / 2];
      baseGetDriverResourceStr(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(*value)), text);
      unsigned short* copy = copyUnits(text);
      if (!copy) return 1;
      *value = copy;
      *kind = BASE_INFO_TEXT;
      *mustFree = 1;
      break;
    }
    case BASE_INFO_NOT_FOUND:
      addOdbcError(BASE_ERR_INVALID_ATTRIBUTE);
      return 1;
    default:
      break;
  }
  if (*kind == BASE_INFO_TEXT && !*value) {
    // A null text becomes a static empty one, so mustFree must drop back to 0; ramFree must not
    // get this address.
    static const unsigned short kEmpty[] = {0};
    *value = const_cast<unsigned short*>(kEmpty);
    *mustFree = 0;
  }
  return 0;
}

// Gives 0 for an empty text and for an answer that is not text. The unit is read before the text
// is freed.
int BaseConnection::getCharInfo(uint16_t infoType, unsigned short* first) {
  void* value = nullptr;
  BaseInfoValType kind;
  unsigned int mustFree = 0;
  if (getInfo(infoType, &value, &kind, &mustFree)) return 1;
  *first = kind == BASE_INFO_TEXT && value ? static_cast<unsigned short*>(value)[0] : 0;
  if (mustFree) ramFree(value);
  return 0;
}
