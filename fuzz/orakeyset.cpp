// The two texts of a keyset-driven select over application SQL: the ROWID
// query and the one-row select by ROWID.
//
// Input: the text (UTF-8 with lone surrogates, fuzz::wide).
//
// Checks:
// - the ROWID query is refused (1), not a SELECT (2), or " SELECT ROWID "
//   followed by a tail of the text that begins with FROM;
// - the one-row select is one space, a piece of the text, " WHERE ROWID =
//   :n1" and at most " FOR UPDATE";
// - nothing is read past the text (AddressSanitizer).
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "or8keyset.h"

namespace {

std::u16string of(const ZuStringW& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.data), s.length); }

bool startsWithFrom(const std::u16string& s) {
  if (s.size() < 4) return false;
  const char* from = "FROM";
  for (int i = 0; i < 4; i++) {
    char16_t c = s[static_cast<size_t>(i)];
    if (c >= 'a' && c <= 'z') c = static_cast<char16_t>(c - 32);
    if (c != from[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  const std::u16string text = fuzz::wide(std::string(reinterpret_cast<const char*>(data), size));
  // An exact-size copy, so that a read past the text is seen.
  std::vector<unsigned short> units(text.begin(), text.end());
  const auto length = static_cast<uint32_t>(units.size());
  const unsigned short* p = units.empty() ? nullptr : units.data();
  static const unsigned short kNone[1] = {0};
  if (!p) p = kNone;

  ZuStringW query;
  const int rc = or8RowIdQueryText(p, length, &query);
  FUZZ_CHECK(rc >= 0 && rc <= 3, std::to_string(rc));
  if (rc == 0) {
    const std::u16string q = of(query);
    const std::u16string head = u" SELECT ROWID ";
    FUZZ_CHECK(q.compare(0, head.size(), head) == 0, fuzz::show(std::string(q.begin(), q.end())));
    const std::u16string tail = q.substr(head.size());
    FUZZ_CHECK(tail.size() <= text.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0,
               "not a tail of the text");
    FUZZ_CHECK(startsWithFrom(tail), "tail without FROM");
  }

  ZuStringW select;
  FUZZ_CHECK(or8KeysetSelectText(p, length, &select) == 0, "select text");
  std::u16string s = of(select);
  FUZZ_CHECK(!s.empty() && s[0] == u' ', "no leading space");
  const std::u16string forUpdate = u" FOR UPDATE", where = u" WHERE ROWID = :n1";
  if (s.size() >= forUpdate.size() && s.compare(s.size() - forUpdate.size(), forUpdate.size(), forUpdate) == 0)
    s.resize(s.size() - forUpdate.size());
  FUZZ_CHECK(s.size() >= 1 + where.size() && s.compare(s.size() - where.size(), where.size(), where) == 0,
             "no ROWID condition");
  const std::u16string piece = s.substr(1, s.size() - 1 - where.size());
  FUZZ_CHECK(text.find(piece) != std::u16string::npos, "not a piece of the text");
  return 0;
}
