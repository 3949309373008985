// DB2's escape hook under the framework's expansion, over any statement
// text, for each server class.
//
// Input: byte 0 picks the server (0 database named, 1 z/OS, 2 iSeries of
// release 20, 3 older iSeries, 4 other servers by location); the rest is
// the statement text (read as UTF-8 with lone surrogates, fuzz::wide).
//
// Checks: the expansion fails exactly when it posts an error; a text
// without an escape opener comes back unchanged; a successful expansion
// leaves no date, time, timestamp or function escape unexpanded outside
// quotes (unless a comment form, a binary literal or an L clause is in
// the text).
#include <memory>
#include <string>

#include "basesql.h"
#include "db2connection.h"
#include "fuzzsupport.h"

namespace {

// An opener of a kind the hook always replaces: "{d ", "{t ", "{ts ",
// "{fn " outside quotes.
bool leftEscape(const std::u16string& t, const unsigned short* quotes) {
  char16_t open = 0;
  for (size_t i = 0; i < t.size(); i++) {
    const char16_t u = t[i];
    if (open) {
      if (u == open) open = 0;
      continue;
    }
    if (u && (u == quotes[0] || u == quotes[1] || u == quotes[2])) {
      open = u;
      continue;
    }
    if (u != '{') continue;
    std::u16string word;
    size_t k = i + 1;
    while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) k++;
    while (k < t.size() && word.size() < 3 && ((t[k] >= 'a' && t[k] <= 'z') || (t[k] >= 'A' && t[k] <= 'Z')))
      word.push_back(static_cast<char16_t>(t[k++] | 0x20));
    if (k < t.size() && t[k] == ' ' && (word == u"d" || word == u"t" || word == u"ts" || word == u"fn")) return true;
  }
  return false;
}

// A binary literal or an L clause: their content is written as it stands,
// escapes and all.
bool finalClause(const std::u16string& t) {
  for (size_t i = 0; i < t.size(); i++) {
    if (t[i] != '{') continue;
    size_t k = i + 1;
    while (k < t.size() && (t[k] == ' ' || (t[k] >= 0x09 && t[k] <= 0x0D))) k++;
    if (k < t.size() && (t[k] == 'b' || t[k] == 'B' || t[k] == 'l' || t[k] == 'L')) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  fuzz::begin();
  fuzz::Input in(data, size);
  const uint8_t server = in.byte() % 5;
  const std::string bytes = in.rest();
  const std::u16string text = fuzz::wide(bytes);
  const std::string shown = fuzz::show(bytes);
  std::unique_ptr<DB2Connection> c(new DB2Connection(nullptr));
  c->appUnicodeType = 3;
  DrdaCommunication& m = c->comm;
  m.databaseNameGiven = server == 0;
  m.serverClass = server == 1 ? DRDA_CLASS_ZOS : (server == 2 || server == 3) ? DRDA_CLASS_ISERIES : DRDA_CLASS_LINUX;
  m.serverRelease = server == 3 ? 10 : 20;
  m.serverVersion = 5;

  BaseSqlStringW s(reinterpret_cast<const unsigned short*>(text.data()), static_cast<SQLINTEGER>(text.size()));
  uint16_t markers = 0;
  unsigned int returnValue = 0, callKind = 0;
  const int rc = c->expandEscapesW(&s, 0, &markers, &returnValue, 0, &callKind);
  FUZZ_CHECK((rc != 0) == fuzz::anyError(), "expand " + shown + " errors " + fuzz::errorNumbers());
  if (rc) return 0;
  const std::u16string out(reinterpret_cast<const char16_t*>(s.data), s.length);
  const bool opener = text.find(u'{') != std::u16string::npos || text.find(u"--(*") != std::u16string::npos;
  if (!opener) FUZZ_CHECK(out == text, "changed " + shown);
  // Another vendor's comment form stays as it is, escapes and all.
  if (text.find(u"--(*") == std::u16string::npos && !finalClause(text))
    FUZZ_CHECK(!leftEscape(out, c->quoteChars), "escape left in " + fuzz::show(out) + " from " + shown);
  return 0;
}
