// The scans of the application's statement text that preparation runs.
#include "db2scan.h"

#include "baseerr.h"

#include <cstring>

namespace {
// These classifiers compare byte values rather than call the ctype functions, so the result does
// not depend on the process locale.
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Bytes from 0x80 up count as letters, which keeps a multi-byte UTF-8 character inside one word
// instead of splitting it into single-byte tokens.
bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80; }
unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }
}  // namespace

// strchr also finds the terminating NUL, so without the test of c a zero byte in the text would
// open a quoted run.
bool Db2Scanner::isQuote(unsigned char c) const { return c && strchr(quotes_, c) != nullptr; }

bool Db2Scanner::isWordStart(unsigned char c) const {
  return isLetter(c) || c == '_' || c == '#' || c == '$' || c == '@' || (c && wordFirst.find(static_cast<char>(c)) != std::string::npos);
}

bool Db2Scanner::isWordPart(unsigned char c) const {
  return isWordStart(c) || isDigit(c) || (c && wordMiddle.find(static_cast<char>(c)) != std::string::npos);
}

// Takes the token at at_ and leaves at_ just behind it. Any token but End consumes at least one
// byte, so loops that run until End terminate; once the end is reached, each further call returns
// End again, and callers may keep calling without checking.
Db2Token Db2Scanner::next() {
  Db2Token t;
  while (at_ < length_ && isSpace(text_[at_])) at_++;
  t.start = at_;
  if (at_ >= length_) return t;
  const unsigned char c = text_[at_];
  // A quoted run ends at its quote; a doubled quote stays inside.
  auto skipQuoted = [&](unsigned char q) {
    // Entered with at_ on the opening quote. 'it''s' is one token of 7 bytes; a run that is never
    // closed extends to the end of the text.
    at_++;
    while (at_ < length_) {
      if (text_[at_++] != q) continue;
      if (at_ < length_ && text_[at_] == q) {
        at_++;
        continue;
      }
      break;
    }
  };
  if (isQuote(c)) {
    skipQuoted(c);
    t.kind = Db2Token::Quoted;
  } else if (group_ && c == '(') {
    // at_ is still on the opening parenthesis, so the first pass raises depth to 1. Quoted runs
    // are skipped whole because a parenthesis inside them must not change the depth.
    uint32_t depth = 0;
    while (at_ < length_) {
      const unsigned char u = text_[at_];
      if (isQuote(u)) {
        skipQuoted(u);
        continue;
      }
      at_++;
      if (u == '(') depth++;
      if (u == ')' && --depth == 0) break;
    }
    t.kind = Db2Token::Group;
  } else if (isDigit(c) || (c == '.' && at_ + 1 < length_ && isDigit(text_[at_ + 1]))) {
    while (at_ < length_ && (isDigit(text_[at_]) || text_[at_] == '.')) at_++;
    if (at_ < length_ && upper(text_[at_]) == 'E') {
      // The exponent is looked at through e first and at_ moves only when a digit follows: 1E+5 is
      // one Number, while 1Ex gives the Number 1 and then the Word Ex.
      uint32_t e = at_ + 1;
      if (e < length_ && (text_[e] == '+' || text_[e] == '-')) e++;
      if (e < length_ && isDigit(text_[e])) {
        at_ = e;
        while (at_ < length_ && isDigit(text_[at_])) at_++;
      }
    }
    t.kind = Db2Token::Number;
  } else if (isWordStart(c)) {
    while (at_ < length_ && isWordPart(text_[at_])) at_++;
    t.kind = Db2Token::Word;
  } else {
    // Anything else is a token of exactly one byte, which is why callers test only text[t.start]
    // for punctuation.
    at_++;
    t.kind = Db2Token::Other;
  }
  t.length = at_ - t.start;
  return t;
}

// Only the text side is folded, so keyword must be upper case. A quoted token includes its quotes,
// so "FROM" as an identifier has 6 bytes and does not match the keyword.
bool Db2Scanner::is(const Db2Token& t, const char* keyword) const {
  const size_t n = strlen(keyword);
  if (t.kind == Db2Token::End || t.length != n) return false;
  for (size_t i = 0; i < n; i++)
    if (upper(text_[t.start + i]) != static_cast<unsigned char>(keyword[i])) return false;
  return true;
}

int db2ContainsCall(const unsigned char* text, uint32_t length) {
  uint32_t i = 0;
  while (i < length && isSpace(text[i])) i++;
  static const char kCall[] = "CALL ";
  // i never exceeds length here, so the unsigned difference cannot wrap.
  if (length - i < 5) return 0;
  for (uint32_t k = 0; k < 5; k++)
    if (upper(text[i + k]) != static_cast<unsigned char>(kCall[k])) return 0;
  return 1;
}

int db2HasCastParam(const unsigned char* text, uint32_t length) {
  for (uint32_t i = 0; i + 4 <= length; i++) {
    if (upper(text[i]) != 'C' || upper(text[i + 1]) != 'A' || upper(text[i + 2]) != 'S' || upper(text[i + 3]) != 'T')
      continue;
    uint32_t k = i + 4;
    if (k < length && text[k] == ' ') k++;
    if (k >= length || text[k] != '(') continue;
    k++;
    if (k < length && text[k] == ' ') k++;
    if (k < length && text[k] == '?') return 1;
  }
  return 0;
}

// Walks to the first parenthesis outside quotes, then to the one that closes it. The answer is
// true only if no token follows, so even a trailing semicolon gives false, as does a list that is
// never closed.
bool db2AddsToCreateTable(const unsigned char* text, uint32_t length) {
  Db2Scanner s(text, length, "'\"`");
  Db2Token t;
  do {
    t = s.next();
  } while (t.kind != Db2Token::End && !(t.kind == Db2Token::Other && text[t.start] == '('));
  if (t.kind == Db2Token::End) return true;
  uint32_t depth = 1;
  while (depth) {
    t = s.next();
    if (t.kind == Db2Token::End) return false;
    if (t.kind == Db2Token::Other && text[t.start] == '(') depth++;
    if (t.kind == Db2Token::Other && text[t.start] == ')') depth--;
  }
  return s.next().kind == Db2Token::End;
}

void db2CaptureFrom(const unsigned char* text, uint32_t length, std::string* first, std::string* second, int* count) {
  *count = 0;
  first->clear();
  second->clear();
  // With grouping on, a parenthesised subselect is one token and its FROM is not seen: SELECT
  // (SELECT 1 FROM a) FROM s.t yields s and t.
  Db2Scanner s(text, length, "\"", true);
  Db2Token t;
  do {
    t = s.next();
  } while (t.kind != Db2Token::End && !s.is(t, "FROM"));
  if (t.kind == Db2Token::End) return;
  auto name = [&](const Db2Token& n) {
    std::string v = s.str(n);
    if (!v.empty() && v[0] == '"') v = v.size() >= 2 ? v.substr(1, v.size() - 2) : std::string();
    return v;
  };
  Db2Token a = s.next();
  if (a.kind == Db2Token::End) return;
  *first = name(a);
  *count = 1;
  // The first name is stored before the dot is looked for, so it is the table when no dot follows
  // and the schema when a second name does.
  Db2Token dot = s.next();
  if (dot.kind != Db2Token::Other || text[dot.start] != '.') return;
  Db2Token b = s.next();
  if (b.kind == Db2Token::End) return;
  *second = name(b);
  *count = 2;
}

std::string db2ExtractProcName(const unsigned char* text, uint32_t length, const char* prefix) {
  uint32_t i = 0;
  while (i < length && text[i] == ' ') i++;
  // Steps over the five bytes of "CALL "; a shorter rest moves i to the end instead, so the loops
  // below read nothing.
  i = length - i < 5 ? length : i + 5;
  if (i < length && text[i] == '.') i++;
  while (i < length && text[i] == ' ') i++;
  std::string name;
  bool qualified = false, quoted = false;
  for (; i < length && text[i] != '('; i++) {
    const char c = static_cast<char>(text[i]);
    if (c == '"' || c == '\'') {
      quoted = true;
      continue;
    }
    if (c == '.') qualified = true;
    name += c;
  }
  // The prefix is added before the case folding, so it is folded along with an unquoted name: abc
  // with prefix lib becomes LIB.ABC. If a quote was seen, both keep their case.
  if (prefix && !qualified) name = std::string(prefix) + "." + name;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (!quoted)
    for (char& c : name) c = static_cast<char>(upper(static_cast<unsigned char>(c)));
  return name;
}

int db2CallHasLiterals(const unsigned char* text, uint32_t length, int withSpecials) {
  Db2Scanner s(text, length, "'\"");
  s.wordFirst = "#_";
  s.wordMiddle = "$#_0123456789";
  Db2Token t;
  do {
    t = s.next();
  } while (t.kind != Db2Token::End && !s.is(t, "CALL"));
  do {
    t = s.next();
  } while (t.kind != Db2Token::End && !(t.kind == Db2Token::Other && text[t.start] == '('));
  static const char* const kSpecials[] = {"INF", "NAN", "SNAN", "INFINITY"};
  // A sign is a token of its own, so -INF still reaches the word comparison as INF. Digits within
  // a word such as P1 belong to that word and are not taken for a literal.
  for (t = s.next(); t.kind != Db2Token::End; t = s.next()) {
    if (t.kind == Db2Token::Quoted || t.kind == Db2Token::Number) return 1;
    if (withSpecials && t.kind == Db2Token::Word)
      for (const char* w : kSpecials)
        if (s.is(t, w)) return 1;
    if (t.kind == Db2Token::Other && text[t.start] == ')') break;
  }
  return 0;
}

int db2IsBatchSql(const unsigned char* text, uint32_t length) {
  Db2Scanner s(text, length, "'\"`");
  bool afterCreate = false;
  for (Db2Token t = s.next(); t.kind != Db2Token::End; t = s.next()) {
    // A procedure body has semicolons of its own, so such a text is not split. afterCreate
    // describes just the preceding token, hence it is tested before it is set again.
    if (afterCreate && s.is(t, "PROCEDURE")) return 0;
    afterCreate = s.is(t, "CREATE");
    if (t.kind == Db2Token::Other && text[t.start] == ';') return 1;
  }
  return 0;
}

std::vector<Db2BatchPiece> db2SplitBatch(const unsigned char* text, uint32_t length) {
  std::vector<Db2BatchPiece> out(1);
  Db2Scanner s(text, length, "'\"`");
  // Markers are numbered from 1 through the whole text, not per statement: with two markers in the
  // first statement and one in the second, the ranges are 1..2 and 3..3.
  uint16_t marker = 1;
  for (Db2Token t = s.next(); t.kind != Db2Token::End; t = s.next()) {
    if (t.kind != Db2Token::Other) continue;
    // The reference is taken anew for each token because push_back below may move the elements; p
    // must not be used after it.
    Db2BatchPiece& p = out.back();
    if (text[t.start] == '?') {
      if (!p.firstParam) p.firstParam = marker;
      p.lastParam = marker;
      marker++;
    } else if (text[t.start] == ';') {
      p.length = t.start - p.start;
      Db2BatchPiece n;
      n.start = t.start + 1;
      out.push_back(n);
    }
  }
  Db2BatchPiece& last = out.back();
  uint32_t end = length;
  while (end > last.start && isSpace(text[end - 1])) end--;
  last.length = end - last.start;
  // The first piece stays even when empty, so the result has at least one element.
  if (!last.length && out.size() > 1) out.pop_back();
  return out;
}

std::string db2StripTabs(const unsigned char* text, uint32_t length) {
  std::string out;
  out.reserve(length);
  unsigned char quote = 0;
  for (uint32_t i = 0; i < length; i++) {
    const unsigned char c = text[i];
    if (quote) {
      // A doubled quote needs no case of its own: the first one closes the run and the second
      // opens it again at once.
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '\r' || c == '\n' || c == '\t') {
      // A run holds either tabs or line ends, not both, so a line feed followed by a tab becomes
      // two blanks.
      const bool tab = c == '\t';
      while (i + 1 < length && (tab ? text[i + 1] == '\t' : (text[i + 1] == '\r' || text[i + 1] == '\n'))) i++;
      out += ' ';
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

int db2CastTypeAfter(const unsigned char* text, uint32_t length, uint32_t offset, uint32_t* varcharLength) {
  // offset is the position of the marker itself and the scan starts one byte after it; this test
  // also keeps the remaining length from wrapping below zero.
  if (offset >= length) return 0;
  Db2Scanner s(text + offset + 1, length - offset - 1, "'\"`");
  if (!s.is(s.next(), "AS")) return 0;
  Db2Token type = s.next();
  if (s.is(type, "INTEGER")) return 496;
  if (!s.is(type, "VARCHAR")) return 0;
  Db2Token open = s.next();
  if (open.kind != Db2Token::Other || text[offset + 1 + open.start] != '(') return 0;
  Db2Token n = s.next();
  // At most nine digits are accepted, so v stays within 999999999 and cannot overflow 32 bits. A
  // Number token may also hold a dot or an exponent, which the digit check in the loop turns into
  // -1.
  if (n.kind != Db2Token::Number || n.length > 9) return -1;
  uint32_t v = 0;
  for (uint32_t i = 0; i < n.length; i++) {
    const unsigned char c = text[offset + 1 + n.start + i];
    if (!isDigit(c)) return -1;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  *varcharLength = v;
  return 448;
}

int db2VerbOf(const unsigned char* text, uint32_t length, int* noun) {
  *noun = 0;
  Db2Scanner s(text, length, "'\"`");
  Db2Token t = s.next();
  while (t.kind == Db2Token::Other && text[t.start] == '(') t = s.next();
  if (t.kind != Db2Token::Word) return ZU_VERB_NONE;
  static const char* const kVerbs[] = {"ALTER", "CREATE", "DELETE", "DROP", "GRANT", "INSERT", "REVOKE", "SELECT",
                                       "UPDATE", "XQUERY"};
  int verb = ZU_VERB_OTHER;
  // The verb is computed from the position in kVerbs, so the table must keep the order of the
  // ZU_VERB numbers: SELECT at index 7 gives ZU_VERB_ALTER + 7. kNouns depends on ZU_NOUN_TABLE in
  // the same way.
  for (int i = 0; i < 10; i++)
    if (s.is(t, kVerbs[i])) verb = ZU_VERB_ALTER + i;
  // Both describe result columns: queries as SELECT is.
  if (s.is(t, "WITH") || s.is(t, "VALUES")) verb = ZU_VERB_SELECT;
  if (verb == ZU_VERB_CREATE) {
    Db2Token n = s.next();
    static const char* const kNouns[] = {"TABLE", "INDEX", "VIEW", "SYNONYM"};
    *noun = n.kind == Db2Token::End ? ZU_NOUN_NONE : ZU_NOUN_OTHER;
    for (int i = 0; i < 4; i++)
      if (s.is(n, kNouns[i])) *noun = ZU_NOUN_TABLE + i;
  }
  return verb;
}

std::vector<uint32_t> db2MarkerOffsets(const unsigned char* text, uint32_t length) {
  std::vector<uint32_t> out;
  Db2Scanner s(text, length, "'\"`");
  // The offsets count from the start of text, the form db2CastTypeAfter expects as its offset.
  for (Db2Token t = s.next(); t.kind != Db2Token::End; t = s.next())
    if (t.kind == Db2Token::Other && text[t.start] == '?') out.push_back(t.start);
  return out;
}
