// The scans DB2 preparation runs over the application's statement text.
//
// Input: any statement text.
//
// Checks:
// - the batch split gives pieces inside the text, in order, with marker
//   ranges that count up from 1 without gaps;
// - markers stand on "?", a CAST after one names no other type than
//   VARCHAR or INTEGER;
// - the FROM capture, the procedure name, the CALL literal scan, the CAST
//   scan, the verb, the CREATE TABLE decision and the tab strip read only
//   the text (the input is copied to a buffer of its exact size);
// - the tab strip never makes a text longer.
#include <string>
#include <vector>

#include "db2scan.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  if (size > 65536) return 0;
  // A copy of exactly the input's bytes, so that a read past it is caught.
  std::vector<unsigned char> text(data, data + size);
  const unsigned char* t = text.data();
  const uint32_t n = static_cast<uint32_t>(size);
  std::vector<Db2BatchPiece> pieces = db2SplitBatch(t, n);
  FUZZ_CHECK(!pieces.empty(), "no piece");
  uint32_t end = 0;
  uint16_t nextMarker = 1;
  for (const Db2BatchPiece& p : pieces) {
    FUZZ_CHECK(p.start >= end && p.start + p.length <= n, "piece outside the text");
    end = p.start + p.length;
    if (p.firstParam) {
      FUZZ_CHECK(p.firstParam == nextMarker && p.lastParam >= p.firstParam, "marker range");
      nextMarker = static_cast<uint16_t>(p.lastParam + 1);
    }
  }
  std::vector<uint32_t> markers = db2MarkerOffsets(t, n);
  for (uint32_t m : markers) {
    FUZZ_CHECK(m < n && t[m] == '?', "marker offset");
    uint32_t length = 0;
    const int type = db2CastTypeAfter(t, n, m, &length);
    FUZZ_CHECK(type == 0 || type == -1 || type == 448 || type == 496, "cast type");
  }
  std::string first, second;
  int count = 0;
  db2CaptureFrom(t, n, &first, &second, &count);
  FUZZ_CHECK(count >= 0 && count <= 2 && first.size() <= size && second.size() <= size, "captured names");
  const std::string name = db2ExtractProcName(t, n, "COLL");
  FUZZ_CHECK(name.size() <= size + 5, "procedure name");
  const int literals = db2CallHasLiterals(t, n, 1);
  FUZZ_CHECK(literals == 0 || literals == 1, "literals");
  FUZZ_CHECK(db2CallHasLiterals(t, n, 0) <= literals, "specials only add literals");
  db2HasCastParam(t, n);
  db2ContainsCall(t, n);
  db2IsBatchSql(t, n);
  db2AddsToCreateTable(t, n);
  int noun = 0;
  const int verb = db2VerbOf(t, n, &noun);
  FUZZ_CHECK(verb >= 1 && verb <= 12 && noun >= 0 && noun <= 6, "verb");
  FUZZ_CHECK(db2StripTabs(t, n).size() <= size, "stripped text grew");
  return 0;
}
