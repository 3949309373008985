// Local clock readings, time-stamp text and day numbers of the proleptic
// Gregorian calendar.
#pragma once
#include <cstdint>

// Local date and time, filled by bosdate.
struct os_time {
  uint16_t day;     // 1-31
  uint16_t month;   // 1-12
  uint16_t year;    // four digits
  uint16_t hour;    // 0-23
  uint16_t minute;  // 0-59
  uint16_t second;  // 0-59
};

void bosdate(os_time* out);

// Days before month m (0 = January) of a leap year: 30 * m + VELTR_MONLEN[m].
extern const uint8_t VELTR_MONLEN[13];

// Day number of a date; 1 January of the year 1 is 1721426 (1 January 2000 is
// 2451545). A month outside 1-12 gives 0.
int32_t BaseDateToJulian(int16_t year, uint16_t month, uint16_t day);
// Calendar date of a day number (years up to 32767).
void BaseJulianToDate(int32_t number, int16_t* year, uint16_t* month, uint16_t* day);

class ZuTime {
 public:
  ZuTime() = default;

  // Reads the local clock into the date and time; hundredths keep their value.
  void captureCurrentTimeStamp();
  // "hh:mm:ss.cc" and a NUL (buffer of at least 12 bytes); returns 11.
  static int getCurrentTimeStamp(char* buffer);
  // "MM:DD:YYYY:hh:mm:ss.cc" and a NUL (buffer of at least 23 bytes); returns 22.
  static int getCurrentDayTimeStamp(char* buffer);
  // Parses text of the getCurrentDayTimeStamp form; 0, or 1 with all fields zero.
  int initialize(const char* text);

  int operator==(const ZuTime& other) const;
  // Chronological order over all seven fields.
  int operator<(const ZuTime& other) const;
  int operator>(const ZuTime& other) const;
  // 1 when this reading lies in a later clock hour (day) than other.
  int anHourElapsed(const ZuTime& other) const;
  int aDayElapsed(const ZuTime& other) const;

  uint16_t day = 0;
  uint16_t month = 0;
  uint16_t year = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t hundredths = 0;
};
