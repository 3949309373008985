// Fixed-width values a DRDA server sends: date, time and timestamp texts,
// and the big-endian bytes of a key-agreement number.
//
// Input: byte 0 picks the reader (0 date, 1 time, 2 timestamp, 3 number).
// For the texts the rest fills a field of the text's width (10, 8 or 26
// bytes, padded with blanks, cut when longer); for a number the rest is its
// bytes (any length).
//
// Checks:
// - a text field is read within its width (AddressSanitizer sees its end);
//   the record written back as text stays within its field and reads back
//   as the same record when every field fits its digits;
// - a number decoded from n bytes encodes back into n bytes as the same
//   bytes when it fits the 70 words, and its length stays within them.
#include <cstring>
#include <string>
#include <vector>

#include <sql.h>
#include <sqlext.h>

#include "drdautil.h"
#include "fuzzsupport.h"
#include "hugeinteger.h"

namespace {

template <typename Rec>
void roundTrip(const std::vector<unsigned char>& field, int (*read)(unsigned char*, const unsigned char*),
               int (*write)(unsigned char*, const unsigned char*), uint32_t textSize, bool (*fits)(const Rec&)) {
  unsigned char record[sizeof(Rec)];
  read(record, field.data());
  Rec r;
  memcpy(&r, record, sizeof r);
  // A guard byte after the field the writer is given.
  std::vector<unsigned char> text(textSize + 1, 0xEE);
  write(text.data(), record);
  FUZZ_CHECK(text[textSize] == 0xEE, "text writer passed its field");
  if (!fits(r)) return;
  unsigned char again[sizeof(Rec)];
  read(again, text.data());
  FUZZ_CHECK(memcmp(record, again, sizeof again) == 0, "record does not read back from " + fuzz::show(std::string(reinterpret_cast<char*>(text.data()), textSize)));
}

bool dateFits(const SQL_DATE_STRUCT& d) { return d.year >= 0 && d.year <= 9999 && d.month <= 99 && d.day <= 99; }
bool timeFits(const SQL_TIME_STRUCT& t) { return t.hour <= 99 && t.minute <= 99 && t.second <= 99; }
bool stampFits(const SQL_TIMESTAMP_STRUCT& t) {
  return t.year >= 0 && t.year <= 9999 && t.month <= 99 && t.day <= 99 && t.hour <= 99 && t.minute <= 99 &&
         t.second <= 99 && t.fraction / 1000 <= 999999 && t.fraction % 1000 == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::begin();
  const unsigned kind = data[0] % 4;
  data++;
  size--;
  if (kind == 3) {
    const int32_t n = static_cast<int32_t>(size);
    HugeInteger v(data, n);
    FUZZ_CHECK(v.length >= 1 && v.length <= HugeInteger::kWords, "length out of its words");
    if (size > 0 && size <= HugeInteger::kWords * 4 && !(size == HugeInteger::kWords * 4 && (data[0] & 0x80))) {
      std::vector<unsigned char> out(size + 1, 0xEE);
      v.Encode(out.data(), n);
      FUZZ_CHECK(out[size] == 0xEE, "encoder passed its field");
      FUZZ_CHECK(memcmp(out.data(), data, size) == 0, "number does not encode back");
    }
    return 0;
  }
  static const uint32_t kWidth[] = {10, 8, 26};
  std::vector<unsigned char> field(kWidth[kind], ' ');
  memcpy(field.data(), data, size < field.size() ? size : field.size());
  if (kind == 0)
    roundTrip<SQL_DATE_STRUCT>(field, DrdaDtoInternalDate, InternalDatetoDrdaD, DRDA_DATE_TEXT_SIZE, dateFits);
  else if (kind == 1)
    roundTrip<SQL_TIME_STRUCT>(field, DrdaTtoInternalTime, InternalTimetoDrdaT, DRDA_TIME_TEXT_SIZE, timeFits);
  else
    roundTrip<SQL_TIMESTAMP_STRUCT>(field, DrdaTStoInternalTimestamp, InternalTimestamptoDrdaTS,
                                    DRDA_TIMESTAMP_TEXT_SIZE, stampFits);
  return 0;
}
