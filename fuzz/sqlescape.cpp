// Statement text from the application: the escape expansion (with {oj}
// rewritten by the framework's join hook) and then the scan for markers and
// clauses with its rewrites.
//
// Input: byte 0 the options (bits 0-1 the join dialect, bit 2 SQLNativeSqlW
// rather than prepare, bit 3 capFullOuterJoin, bit 4 only the first join,
// bit 5 the ORDER BY rewrite, bit 6 capReturnValueCall, bit 7 the hook
// moves function arguments with copyEscapeArgument). The rest is the text
// (read as UTF-8 with lone surrogates, fuzz::wide).
//
// Checks: each step fails exactly when it posts an error; a text without an
// escape opener comes back unchanged, with the markers a plain quote model
// counts; the scan's offsets lie inside the text (every marker on a "?",
// the cursor name inside it); the hidden columns are as many as the numbers
// the ORDER BY rewrite wrote; the marker names replace exactly the markers;
// no marker and no FOR UPDATE lies inside a comment ("--" to the line's end,
// "/*" to "*/") or a quoted run of a plain model; the scan gives what the
// scan token by token gives.
#include <cstring>
#include <string>
#include <vector>

#include "../framework/tests/unit/bareconn.h"
#include "baseescape.h"
#include "basesql.h"
#include "fuzzsupport.h"
#include "zuerror.h"

namespace {

void checkResult(int rc, const std::string& what) {
  FUZZ_CHECK((rc != 0) == fuzz::anyError(), what + " errors " + fuzz::errorNumbers());
}

class FuzzConnection : public BareConnection {
 public:
  FuzzConnection() : BareConnection(nullptr) { setCap(capUnicodeCompile, true); }
  // A server syntax of its own: a letter for the kind, then the argument,
  // or its first two arguments moved one by one.
  int expandNativeEscapeW(ZuReplaceStringW* out, ZUSIZE_T argLength, EscapeType kind,
                          EscapeFunctionType function) override {
    if (kind == BASE_ESC_OUTER_JOIN) return baseProcessOuterJoinEscape(this, out, argLength, dialect);
    const unsigned short tag[2] = {static_cast<unsigned short>('A' + kind), static_cast<unsigned short>('0' + function % 10)};
    if (out->concat(tag, 2)) return 1;
    if (moveArguments && kind == BASE_ESC_FUNCTION) {
      ZUSIZE_T left = argLength;
      if (baseCopyEscapeArgument(out, &left, 2, BASE_ARG_OPEN_FIRST)) return 1;
      return baseCopyEscapeArgument(out, &left, 1, BASE_ARG_COMMA | BASE_ARG_CLOSE | BASE_ARG_LAST);
    }
    return out->concat(out->data, argLength);
  }
  BaseOuterJoinTypes dialect = BASE_OJ_PLUS;
  bool moveArguments = false;
};

// Markers outside runs of the three default quotes.
uint16_t plainMarkers(const std::u16string& t) {
  uint16_t n = 0;
  char16_t open = 0;
  for (char16_t u : t) {
    if (open) {
      if (u == open) open = 0;
    } else if (u == '\'' || u == '"' || u == '`') {
      open = u;
    } else if (u == '?') {
      n++;
    }
  }
  return n;
}

// For each unit of the text: inside a comment or a quoted run (its opening
// and closing characters included), as a plain model reads them.
std::vector<bool> hiddenUnits(const unsigned short* t, ZUSIZE_T n, const unsigned short* quotes) {
  std::vector<bool> hidden(n, false);
  for (ZUSIZE_T i = 0; i < n;) {
    const unsigned short u = t[i];
    const bool quote = u && (u == quotes[0] || u == quotes[1] || u == quotes[2]);
    ZUSIZE_T end = i + 1;
    if (quote) {
      while (end < n && t[end] != u) end++;
      end = end < n ? end + 1 : n;
    } else if (u == '-' && i + 1 < n && t[i + 1] == '-') {
      while (end < n && t[end] != 0x0A) end++;
    } else if (u == '/' && i + 1 < n && t[i + 1] == '*') {
      end = i + 2;
      while (end < n && !(t[end] == '*' && end + 1 < n && t[end + 1] == '/')) end++;
      end = end < n ? end + 2 : n;
    } else {
      i++;
      continue;
    }
    for (ZUSIZE_T k = i; k < end; k++) hidden[k] = true;
    i = end;
  }
  return hidden;
}

void nameMarker(unsigned short* buffer, unsigned short number) {
  std::string name = ":P" + std::to_string(number);
  for (size_t i = 0; i <= name.size(); i++) buffer[i] = static_cast<unsigned char>(name.c_str()[i]);
}

void checkScan(BaseSqlStringW& s, uint32_t flags, const std::string& shown) {
  s.getVerb();
  FUZZ_CHECK(s.verb >= 1 && s.verb <= 11, shown);
  // The same scan token by token, over a copy of the text (the rewrite
  // edits it).
  const std::u16string copy(reinterpret_cast<const char16_t*>(s.data), s.length);
  BaseSqlStringW ref(reinterpret_cast<const unsigned short*>(copy.data()), static_cast<SQLINTEGER>(copy.size()));
  ref.getVerb();
  for (int i = 0; i < 3; i++) ref.quoteChars[i] = s.quoteChars[i];
  uint16_t refHidden = 0;
  const int refRc = baseScanSqlByToken(&ref, flags, &refHidden);
  fuzz::errors().clear();
  uint16_t hidden = 0;
  const ZUSIZE_T before = s.length;
  int rc = s.scanSql(flags, &hidden);
  checkResult(rc, "scan " + shown);
  FUZZ_CHECK(rc == refRc && hidden == refHidden && s.length == ref.length, "scan by token " + shown);
  FUZZ_CHECK(s.markerOffsets.getCount() == ref.markerOffsets.getCount(), "markers by token " + shown);
  for (ZUSIZE_T i = 0; i < s.markerOffsets.getCount(); i++)
    FUZZ_CHECK(s.markerOffsets.valueAt(i) == ref.markerOffsets.valueAt(i), "marker by token " + shown);
  FUZZ_CHECK(s.forUpdatePos == ref.forUpdatePos && s.currentOfPos == ref.currentOfPos &&
                 s.currentOfLen == ref.currentOfLen && s.cursorName.length == ref.cursorName.length &&
                 s.hasWith == ref.hasWith && s.hasGroupBy == ref.hasGroupBy && s.hasUnion == ref.hasUnion &&
                 s.hasIntersect == ref.hasIntersect && s.hasHaving == ref.hasHaving &&
                 s.fromHasComma == ref.fromHasComma,
             "clauses by token " + shown);
  FUZZ_CHECK(!s.length || memcmp(s.data, ref.data, static_cast<size_t>(s.length) * 2) == 0, "text by token " + shown);
  const unsigned short quotes[3] = {s.quoteChars[0], s.quoteChars[1], s.quoteChars[2]};
  const std::vector<bool> covered = hiddenUnits(s.data, s.length, quotes);
  for (ZUSIZE_T i = 0; i < s.markerOffsets.getCount(); i++) {
    ZUSIZE_T at = s.markerOffsets.valueAt(i);
    FUZZ_CHECK(at < s.length && s.data[at] == '?', "marker " + std::to_string(at) + " " + shown);
    FUZZ_CHECK(!covered[at], "marker " + std::to_string(at) + " inside a comment or quotes " + shown);
  }
  FUZZ_CHECK(s.forUpdatePos <= s.length, shown);
  FUZZ_CHECK(!s.forUpdatePos || !covered[s.forUpdatePos], "FOR UPDATE inside a comment or quotes " + shown);
  if (!rc && s.currentOfPos) {
    FUZZ_CHECK(s.currentOfPos + s.currentOfLen <= s.length, shown);
    FUZZ_CHECK(s.cursorName.data >= s.data && s.cursorName.data + s.cursorName.length <= s.data + s.length, shown);
  }
  FUZZ_CHECK(hidden <= BASE_ORDER_BY_MAX_ITEMS, shown);
  if (!hidden) {
    FUZZ_CHECK(rc || s.length == before, "changed without hidden columns " + shown);
  }
  if (rc) return;
  ZuStringW named;
  rc = s.paramSubstFmtCnt(&named, nameMarker, 0);
  checkResult(rc, "names " + shown);
  ZUSIZE_T nameUnits = 0;
  for (ZUSIZE_T i = 0; i < s.markerOffsets.getCount(); i++) nameUnits += 2 + std::to_string(i + 1).size();
  FUZZ_CHECK(named.length == s.length - s.markerOffsets.getCount() + nameUnits, "named " + shown);
  ZuStringW stripped;
  checkResult(s.stripParams(&stripped), "strip " + shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::begin();
  fuzz::Input in(data, size);
  const uint8_t options = in.byte();
  std::string bytes = in.rest();
  std::u16string text = fuzz::wide(bytes);
  const std::string shown = fuzz::show(bytes);
  FuzzConnection* c = new FuzzConnection;
  FUZZ_CHECK(c, "connection");
  c->dialect = static_cast<BaseOuterJoinTypes>(options & 3);
  c->setCap(capFullOuterJoin, options & 8);
  if (options & 16) c->workarounds |= BASE_WA_FIRST_OUTER_JOIN_ONLY;
  c->setCap(capReturnValueCall, options & 64);
  c->moveArguments = options & 128;

  BaseSqlStringW s(reinterpret_cast<const unsigned short*>(text.data()), static_cast<SQLINTEGER>(text.size()));
  uint16_t markers = 0;
  unsigned int returnValue = 0, callKind = 0;
  int rc = c->expandEscapesW(&s, (options & 4) ? 1 : 0, &markers, &returnValue, 0, &callKind);
  checkResult(rc, "expand " + shown);
  FUZZ_CHECK(callKind == 0 || callKind == 1 || callKind == 3, shown);
  const bool opener = text.find(u'{') != std::u16string::npos || text.find(u"--(*") != std::u16string::npos;
  if (!rc && !opener) {
    FUZZ_CHECK(s.isCallersText(), "copied " + shown);
    FUZZ_CHECK(markers == plainMarkers(text), "markers " + std::to_string(markers) + " " + shown);
  }
  if (!rc) {
    fuzz::errors().clear();
    checkScan(s, BASE_SCAN_MARKERS | BASE_SCAN_CURRENT_OF | ((options & 32) ? static_cast<uint32_t>(BASE_SCAN_ORDER_BY_COLUMNS) : 0u), shown);
  }
  delete c;
  return 0;
}
