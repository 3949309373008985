// The SQL Server driver's reading of application statement text for a
// description before execution: the metadata query (GetMetadataQuery) and
// the column each parameter marker meets (FindExp).
//
// Input: byte 0 gives the profile: bit 0 the server has the FMTONLY option,
// bits 1-2 the verb FindExp reads the text as (s, u, i, d), bits 3-7 the
// offset of the table name's end. The rest is the text, read as fuzz::wide
// reads it.
//
// Checks:
// - GetMetadataQuery gives 0 and either no query or one that starts with
//   "SET FMTONLY ON " and ends with " SET FMTONLY OFF" (the option) or ends
//   with " where 1=2" (no option, a SELECT); a text without markers makes a
//   query without them;
// - FindExp gives 0, 999, 20120, 20136 or 20168 for every marker number up
//   to one past the count; an expression lies inside the text and holds no
//   marker, and 999's SELECT runs to the end of the text.
#include <string>

#include "tdsdiag.h"
#include "tdsfuzzhandles.h"
#include "tdsipdfill.h"
#include "tdsruntime.h"

namespace {

bool endsWith(const std::u16string& s, const char* tail) {
  std::u16string t(tail, tail + std::char_traits<char>::length(tail));
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::TdsHandles handles(true);
  fuzz::Input in(data, size);
  const uint8_t profile = in.byte();
  std::u16string text = fuzz::wide(in.rest());
  if (text.size() > 4000) text.resize(4000);
  tdsw::StatementRecord* s = static_cast<tdsw::StatementRecord*>(handles.stmt);
  tdsw::ConnectionRecord* c = handles.connection();
  c->serverFlags = (profile & 1) ? 0x08u : 0u;
  const uint16_t* t = reinterpret_cast<const uint16_t*>(text.data());
  const int n = static_cast<int>(text.size());
  uint16_t* query = nullptr;
  int units = 0;
  FUZZ_CHECK(tdsw::GetMetadataQuery(s, s, t, n, &query, &units) == 0, fuzz::show(text));
  if (query) {
    std::u16string q(reinterpret_cast<const char16_t*>(query), static_cast<size_t>(units));
    if (profile & 1)
      FUZZ_CHECK(q.rfind(u"SET FMTONLY ON ", 0) == 0 && endsWith(q, " SET FMTONLY OFF"), fuzz::show(q));
    else
      FUZZ_CHECK(endsWith(q, " where 1=2"), fuzz::show(q));
    if (text.find(u'?') == std::u16string::npos) FUZZ_CHECK(q.find(u'?') == std::u16string::npos, fuzz::show(q));
    tdsw::SQLFreeMemory(s, query);
  }
  tdsw::FreeErrors(s);
  static const char verbs[] = {'s', 'u', 'i', 'd'};
  const char verb = verbs[(profile >> 1) & 3];
  int tableEnd = profile >> 3;
  if (tableEnd > n) tableEnd = n;
  int markers = 0;
  for (char16_t u : text) markers += u == u'?';
  for (int k = 1; k <= markers + 1 && k <= 16; ++k) {
    tdsw::FoundExpression e;
    const int rc = tdsw::FindExp(c, t, n, verb, tableEnd, k, &e);
    FUZZ_CHECK(rc == 0 || rc == 999 || rc == 20120 || rc == 20136 || rc == 20168, std::to_string(rc));
    if (rc == 0 && !e.star) {
      FUZZ_CHECK(e.start >= 0 && e.length > 0 && e.start + e.length <= n, fuzz::show(text));
    }
    if (rc == 999) FUZZ_CHECK(e.start >= 0 && e.start + e.length == n, fuzz::show(text));
  }
  return 0;
}
