// Helpers of the 8-bit build's connection entries.
#include "basenarrow.h"

#include "basestr.h"

bool baseTextInfoType(uint16_t t) {
  static const uint16_t kSingles[] = {2,  6,  7,  10,  11,  13,  14,   25,   27,   29,   45,    47,    73,    77,   87,
                                      89, 90, 94, 103, 111, 113, 1018, 1019, 1023, 1027, 10000, 10002, 10003, 10004};
  for (uint16_t s : kSingles)
    if (s == t) return true;
  return (t >= 16 && t <= 21) || (t >= 36 && t <= 42) || (t >= 1011 && t <= 1016);
}

bool baseCodePageInfoType(const BaseConnection* c, uint16_t t) {
  return (c->connectFlags & BASE_APP_ANSI) && t > 1010 && t != 10000 && t != 10002 && t != 10003 && t != 10004;
}

void baseDropTruncation() {
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  ZuError* last = list ? list->getLastError() : nullptr;
  if (!last || !last->isWarning() || last->stateId != BASE_WARN_TRUNCATED) return;
  last = list->removeLastError();
  if (last && !last->isStatic()) delete last;
}

bool baseTextConnectAttribute(int32_t a) {
  static const int32_t kTexts[] = {105, 106, 109, 1281, 1282, 1283, 1284, 1853, 1854, 1862, 1869, 13003};
  for (int32_t t : kTexts)
    if (t == a) return true;
  return false;
}
