// The session's time zones as the server reports them (TZ_OFFSET texts, the
// DUMP of a region timestamp, the transition block of a region), the
// LocalTimeZoneOffset key, and the type rows of SQLGetTypeInfo. The readers
// here take the server's answers as they come and check every byte.
#pragma once
#include <cstdint>
#include <ctime>

#include "basedesc.h"
#include "zuarray.h"
#include "zuobject.h"

class TZTransition : public ZuObject {
 public:
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int16_t offsetHours = 0, offsetMinutes = 0;
  uint8_t flag = 0;
};

class TZRType : public ZuObject {
 public:
  TZRType();
  ~TZRType() override;
  TZRType(const TZRType&) = delete;
  TZRType& operator=(const TZRType&) = delete;
  uint16_t regionId = 0;
  uint16_t transitionCount = 0;
  ZuArray* transitions = nullptr;  // of TZTransition, owning
};

// Room of the transition block the server fills.
const uint32_t kOr8TransitionBlock = 10000;

// One TZ_OFFSET text ("-08:00"): sign, two hour digits, ":", two minute
// digits, blanks after; both parts negated for "-". 0, or 1 when the text
// is not such an offset or lies beyond 14 hours.
int or8ParseTzOffset(const unsigned char* text, uint32_t length, int8_t* hours, int8_t* minutes);

// Session minus database, the minutes made to carry the sign of the hours.
void or8TzDifference(int8_t dbHours, int8_t dbMinutes, int8_t sessionHours, int8_t sessionMinutes, int8_t* hours,
                     int8_t* minutes);

// The region id of a DUMP text: values 16 and 17 of its comma-separated
// list (the text before the first comma is value 0), low byte first unless
// swap. 0, or 1 when the text has too few values or one is not a byte.
int or8DumpRegionId(const unsigned char* text, uint32_t length, int swap, uint32_t* regionId);

// The transitions of a region from the block the server returned (length
// bytes of it); only records wholly inside the block are read. 0, or 1 on
// a count the block cannot hold, an offset beyond 14 hours, or without
// memory.
int or8ReadTransitions(const unsigned char* block, uint32_t length, TZRType* region);

// The LocalTimeZoneOffset key: sign (none is "+"), one or two hour digits,
// an optional ":", one or two minute digits; into out as sign and hh:mm.
// 0, 1 for a value the rule refuses (out cleared), 2 for "99:99" (no time
// zone clause; out cleared).
int or8ParseLocalTzOffset(const unsigned short* text, unsigned short out[7]);
// The offset of the clock: hh:mm without a sign east of UTC, "-hh:mm"
// otherwise.
void or8ClockTzOffset(unsigned short out[7]);
// UTC and local time of now; tests replace it.
extern void (*or8Clock)(struct tm* utc, struct tm* local);

// The rows of SQLGetTypeInfo for a server version and the switches;
// charMode is the driver's text form (attribute 1062). A new array the
// caller frees with or8FreeTypeRows; null without memory.
BaseTypeInfoW* or8BuildTypeRows(uint32_t version, bool timestampWithTimeZone, bool nchar, int32_t charMode,
                                uint16_t* count);
void or8FreeTypeRows(BaseTypeInfoW* rows);
// Row n (0-19) of the driver's own type table, in the framework's form;
// null beyond it.
const BaseTypeInfoW* or8TypeInfoRow8(uint16_t row);
