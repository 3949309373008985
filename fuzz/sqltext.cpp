// Statement text read by the framework's literal and call parsers, on a
// statement over a bare connection (no server behind it).
//
// Input: byte 0 the parser and its options. Bits 0-1 the parser: 0 the
// numeric-alias rewriting of a select list (bit 2: the length as SQL_NTS),
// 1 the oversized-literal check of INSERT and UPDATE (its probe statement
// keeps the probe text and fails to prepare), 2 the procedure-call scan
// behind the literal-argument records, 3 the call scan of the
// catalog-describing driver (CALL or EXEC). Bits 4-7 the parameter asked
// about. The rest is the text (read as UTF-8 with lone surrogates,
// fuzz::wide).
//
// Checks: every call fails exactly when it posts an error. A rewritten
// select list fits numericAliasRoom, starts with "select ", and with each
// placeholder given its recorded literal back and each generated alias
// taken out (the given one put back) reads as the original, white space
// and the case of ASCII letters aside; every record is a number of more
// than 19 characters, a text without such a run is never rewritten, and
// neither is one holding a NUL (the new text would end there). The
// oversized-literal probe is built only from an INSERT or UPDATE with a
// quoted literal, and holds no apostrophe outside quoted names. The call records are one per marker or literal argument,
// each value a piece of the text (a string's doubled quotes single).
#include <cstring>
#include <string>

#include "../framework/tests/unit/bareconn.h"
#include "basedesc.h"
#include "basestmt.h"
#include "fuzzsupport.h"
#include "zuchar.h"
#include "zuerror.h"
#include "zumemory.h"

namespace {

void checkResult(int rc, const std::string& what) {
  FUZZ_CHECK((rc != 0) == fuzz::anyError(), what + " errors " + fuzz::errorNumbers());
}

// The probe's text when the oversized-literal check built one.
bool probeBuilt = false;
std::u16string probeText;

class FuzzStatement : public BaseStatement {
 public:
  explicit FuzzStatement(BaseConnection* c) : BaseStatement(c) {}
  int prepareCompileW(BaseSqlStringW*) override {
    if (savedText) probeText.assign(reinterpret_cast<const char16_t*>(savedText), static_cast<size_t>(savedTextLength));
    return fail();
  }
  int executePreparedStmt() override { return fail(); }
  int fetchRow(uint16_t*) override { return fail(); }
  int getData(uint16_t, int16_t, BaseOutString*) override { return fail(); }
  int rowCount(SQLLEN*) override { return fail(); }
  int bindParam(uint16_t, const void*, SQLLEN, ParamBindChunkType) override { return fail(); }

 private:
  static int fail() {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
};

class FuzzConnection : public BareConnection {
 public:
  FuzzConnection() : BareConnection(nullptr) { setCap(capUnicodeCompile, true); }
  int allocStatement(BaseStatement** out) override {
    probeBuilt = true;
    *out = new FuzzStatement(this);
    return *out ? 0 : 1;
  }
};

// White space as the scanner skips it.
bool isBlank(char16_t u) {
  if (u < 0x80) return u == ' ' || (u >= 0x09 && u <= 0x0D) || (u >= 0x1C && u <= 0x1F);
  if (u >= 0xD800 && u <= 0xDFFF) return false;
  const unsigned short one[2] = {static_cast<unsigned short>(u), 0};
  return zuIsWhiteSpace(one) != 0;
}
bool isNumberUnit(char16_t u) { return (u >= '0' && u <= '9') || u == '.' || u == ' ' || u == '-' || u == '+'; }

// Without white space, ASCII letters in upper case (AS is put back so).
std::u16string folded(const std::u16string& t) {
  std::u16string out;
  for (char16_t u : t)
    if (!isBlank(u)) out += u >= 'a' && u <= 'z' ? static_cast<char16_t>(u - 32) : u;
  return out;
}

std::u16string ascii(const char* s) { return std::u16string(s, s + strlen(s)); }
std::u16string units(const unsigned short* t) {
  std::u16string out;
  if (t)
    for (; *t; t++) out += static_cast<char16_t>(*t);
  return out;
}

// Whether the text has a run of more than 19 units a long number could be
// made of, not ending in a blank.
bool hasLongNumberRun(const std::u16string& t) {
  size_t run = 0, kept = 0;
  for (char16_t u : t) {
    if (!isNumberUnit(u)) {
      run = 0;
      continue;
    }
    run++;
    if (u != ' ' && run > kept) kept = run;
  }
  return kept > 19;
}

bool startsWithNoCase(const std::u16string& t, const char* word) {
  size_t i = 0;
  while (i < t.size() && isBlank(t[i])) i++;
  for (size_t k = 0; word[k]; k++, i++) {
    if (i >= t.size()) return false;
    char16_t u = t[i];
    if (u >= 'a' && u <= 'z') u = static_cast<char16_t>(u - 32);
    if (u != static_cast<unsigned char>(word[k])) return false;
  }
  return true;
}

void checkAlias(FuzzStatement* s, const std::u16string& text, bool nts, const std::string& shown) {
  // Up to the first NUL when the length is not given.
  const std::u16string seen = nts ? std::u16string(text.c_str()) : text;
  const SQLLEN room = BaseStatement::numericAliasRoom(static_cast<SQLLEN>(seen.size()));
  std::u16string out(static_cast<size_t>(room), u'\0');
  int notRewritten = -1;
  const int rc = s->parseSQLForNumericPrecisionGreaterThan38(
      reinterpret_cast<const unsigned short*>(text.c_str()), nts ? SQL_NTS : static_cast<SQLLEN>(text.size()),
      reinterpret_cast<unsigned short*>(&out[0]), &notRewritten);
  checkResult(rc, "alias " + shown);
  FUZZ_CHECK(notRewritten == 0 || notRewritten == 1, shown);
  if (rc || notRewritten) return;
  FUZZ_CHECK(out.back() == 0, "past the room " + shown);
  const std::u16string rewritten(out.c_str());
  FUZZ_CHECK(rewritten.size() < static_cast<size_t>(room), shown);
  FUZZ_CHECK(rewritten.compare(0, 7, u"select ") == 0, fuzz::show(rewritten));
  FUZZ_CHECK(hasLongNumberRun(seen), "rewritten without a long number " + shown);
  // The new text has no length of its own: it ends at its first NUL.
  FUZZ_CHECK(seen.find(u'\0') == std::u16string::npos, "rewritten text cut at a NUL " + fuzz::show(rewritten));
  // The records against the text they replaced.
  std::u16string back = rewritten.substr(7);
  const std::u16string placeholder = ascii("101234567890123456.");
  size_t at = 0;
  uint32_t previous = 0;
  bool first = true, any = false;
  for (const BaseNumericAlias* r = s->numericAliases; r; r = r->next) {
    FUZZ_CHECK(first || r->position > previous, "positions " + shown);
    first = false;
    previous = r->position;
    if (!r->digits) continue;
    any = true;
    const std::u16string literal = units(r->literal);
    size_t digits = 0, trimmed = literal.size();
    while (trimmed && literal[trimmed - 1] == ' ') trimmed--;
    for (char16_t u : literal) {
      FUZZ_CHECK(isNumberUnit(u), "literal " + fuzz::show(literal) + " " + shown);
      if (u >= '0' && u <= '9') digits++;
    }
    FUZZ_CHECK(r->digits == trimmed && trimmed > 19, "digits " + fuzz::show(literal) + " " + shown);
    FUZZ_CHECK(static_cast<size_t>(r->precision) == digits, "precision " + fuzz::show(literal) + " " + shown);
    const std::u16string alias = ascii((" AS VELTR_NUMERIC_ALIAS" + std::to_string(r->position) + " ").c_str());
    const size_t aliasAt = back.find(alias, at);
    FUZZ_CHECK(aliasAt != std::u16string::npos, "alias " + std::to_string(r->position) + " " + fuzz::show(rewritten));
    const size_t literalAt = back.rfind(placeholder, aliasAt);
    FUZZ_CHECK(literalAt != std::u16string::npos && literalAt >= at, "placeholder " + fuzz::show(rewritten));
    const std::u16string given = r->aliasGiven ? u" AS " + units(r->alias) + u" " : u" ";
    back.replace(aliasAt, alias.size(), given);
    back.replace(literalAt, placeholder.size(), literal);
    at = aliasAt - placeholder.size() + literal.size() + given.size();
  }
  FUZZ_CHECK(any, "rewritten without records " + shown);
  // The verb and the blanks around the edits aside, the original's end.
  const std::u16string a = folded(seen), b = folded(back);
  FUZZ_CHECK(a.size() >= b.size() + 6 && a.compare(a.size() - b.size(), b.size(), b) == 0,
             "put back " + fuzz::show(back) + " " + shown);
}

void checkOversized(FuzzStatement* s, const std::u16string& text, const std::string& shown) {
  probeBuilt = false;
  probeText.clear();
  const int rc = s->notTruncateOversizedColumnValues();
  checkResult(rc, "oversized " + shown);
  if (!probeBuilt) {
    FUZZ_CHECK(!rc, shown);
    return;
  }
  FUZZ_CHECK(startsWithNoCase(text, "INSERT") || startsWithNoCase(text, "UPDATE"), "probe for " + shown);
  FUZZ_CHECK(text.find(u'\'') != std::u16string::npos, "probe without a literal " + shown);
  if (probeText.empty()) return;
  FUZZ_CHECK(probeText.compare(0, 7, u"select ") == 0, fuzz::show(probeText));
  const std::u16string tail = u" where 0 = 1";
  FUZZ_CHECK(probeText.size() > tail.size() && probeText.compare(probeText.size() - tail.size(), tail.size(), tail) == 0,
             fuzz::show(probeText));
  // Only names: an apostrophe only inside a name's double or grave quotes.
  char16_t open = 0;
  for (char16_t u : probeText) {
    if (open) {
      if (u == open) open = 0;
    } else if (u == '"' || u == '`') {
      open = u;
    } else {
      FUZZ_CHECK(u != '\'', "literal in probe " + fuzz::show(probeText) + " of " + shown);
    }
  }
}

void checkCall(FuzzStatement* s, const std::u16string& text, uint16_t param, bool exec, const std::string& shown) {
  // Described already: the scan runs, the catalog is not asked.
  s->stmtFlags |= BaseStatement::ParamsDescribed;
  int16_t type = 0;
  SQLULEN size = 0;
  int16_t digits = 0, nullable = 0;
  if (exec) {
    checkResult(s->describeCallFromCatalog(param, &type, &size, &digits, &nullable), "describe " + shown);
    return;
  }
  checkResult(s->describeProcParam(param, &type, &size, &digits, &nullable, 0), "describe " + shown);
  fuzz::errors().clear();
  const int rc = s->replaceLiteralForStoredProcs();
  checkResult(rc, "literals " + shown);
  if (rc) return;
  BaseCofC* d = s->literalProcDescriptor;
  FUZZ_CHECK(d, shown);
  uint16_t literals = 0, markers = 0;
  for (uint16_t n = 1; n <= d->getCount(); n++) {
    const auto* r = static_cast<const BaseCofCRecord*>(d->record(n));
    FUZZ_CHECK(r, shown);
    if (r->cofcFlags[0] & 0x01) {
      FUZZ_CHECK(r->paramNumber == ++markers, "marker " + std::to_string(n) + " " + shown);
      continue;
    }
    literals++;
    if (r->valueLength == SQL_NULL_DATA) continue;
    FUZZ_CHECK(r->valueLength >= 0 && r->valueLength % 2 == 0, shown);
    const std::u16string value(static_cast<const char16_t*>(r->value), static_cast<size_t>(r->valueLength / 2));
    // A number as written, or a string with each doubled quote written
    // once: either way the text holds it, quotes doubled again.
    std::u16string written;
    for (char16_t u : value) {
      written += u;
      if (u == '\'') written += u;
    }
    FUZZ_CHECK(text.find(value) != std::u16string::npos || text.find(written) != std::u16string::npos,
               "value " + fuzz::show(value) + " " + shown);
  }
  FUZZ_CHECK(literals == s->literalProcCount, shown);
  size_t questions = 0;
  for (char16_t u : text) questions += u == '?';
  FUZZ_CHECK(markers <= questions, shown);
}

// A statement ready for the parsers; saved: text is its saved text, as a
// prepare leaves it.
FuzzStatement* newStatement(FuzzConnection* c, const std::u16string& text, bool saved) {
  auto* s = new FuzzStatement(c);
  FUZZ_CHECK(s && !s->initialize(), "statement " + fuzz::errorNumbers());
  if (!saved) return s;
  const size_t bytes = (text.size() + 1) * sizeof(unsigned short);
  s->savedText = static_cast<unsigned short*>(ramMalloc(bytes));
  FUZZ_CHECK(s->savedText, "memory");
  memcpy(s->savedText, text.c_str(), bytes);
  s->savedTextLength = static_cast<SQLLEN>(text.size());
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::begin();
  const uint8_t options = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::u16string text = fuzz::wide(bytes);
  const int parser = options & 3;
  auto* c = new FuzzConnection;
  FUZZ_CHECK(c, "connection");
  FuzzStatement* s = newStatement(c, text, parser != 0);
  const std::string shown = fuzz::show(bytes);
  switch (parser) {
    case 0:
      checkAlias(s, text, options & 4, shown);
      break;
    case 1:
      checkOversized(s, text, shown);
      break;
    default:
      checkCall(s, text, static_cast<uint16_t>(options >> 4), parser == 3, shown);
      break;
  }
  s->cleanUpLiteralStoredProcIPD();
  delete s;
  delete c;
  return 0;
}
