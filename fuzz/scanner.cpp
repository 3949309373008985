// The scanner in both widths.
//
// Input: byte 0 holds options: bit 0 braces group, bit 1 parentheses group,
// bit 2 comments returned, bit 3 comments skipped, bit 4 no decimal point,
// bit 5 no quote characters, bits 6-7 the search type of getToken (normal,
// run, name). Byte 1 is the delimiter of the list pass. The rest is the text:
// as bytes for the 8-bit scanner, read as UTF-8 in which a surrogate may be
// encoded on its own for the UTF-16 scanner (fuzz::wide).
//
// Two passes over each text: every token up to the end (getToken), and
// parseList at the delimiter. Checks:
// - every token lies inside the text, after the one before it, and the scan
//   ends within one token per unit;
// - the UTF-16 scanner treats a lone surrogate as one character of its own:
//   the text with each lone surrogate replaced by U+FFFD (no letter, digit,
//   blank or operator either) gives the same tokens;
// - on ASCII text without the separators U+001C-U+001F (blanks only in
//   UTF-16) both widths give the same tokens;
// - with comments returned or skipped, no operator holds the start of a
//   comment ("/*" or "--") after its first character.
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "zuarray.h"
#include "zuscanner.h"

namespace {

struct Tok {
  uint32_t type;
  uint32_t position;
  uint32_t length;
  bool operator==(const Tok& o) const { return type == o.type && position == o.position && length == o.length; }
};

std::string show(const std::vector<Tok>& v) {
  std::string s;
  for (const Tok& t : v)
    s += "(" + std::to_string(t.type) + " " + std::to_string(t.position) + "+" + std::to_string(t.length) + ")";
  return s;
}

struct Options {
  uint8_t bits = 0;
  unsigned short delimiter = ';';
  uint32_t search = 0;
};

template <class Scanner, class Unit>
void configure(Scanner& s, const Options& o) {
  unsigned char opt = 0;
  if (o.bits & 0x01) opt |= Scanner::GroupBraces;
  if (o.bits & 0x02) opt |= Scanner::GroupParens;
  if (o.bits & 0x04) opt |= Scanner::ReturnComments;
  if (o.bits & 0x08) opt |= Scanner::SkipComments;
  if (!(o.bits & 0x10)) opt |= Scanner::DecimalPoint;
  s.options = opt;
  if (o.bits & 0x20) s.quoteChars[0] = s.quoteChars[1] = s.quoteChars[2] = 0;
}

// Tokens of both passes, the list's elements after a type of 0xFFFFFFFF.
template <class Scanner, class Unit>
std::vector<Tok> scan(const std::basic_string<Unit>& text, const Options& o) {
  std::vector<Tok> out;
  const Unit* base = text.data();
  const size_t n = text.size();
  auto within = [&](const Unit* d, size_t len, const char* what) {
    FUZZ_CHECK(len == 0 || (d >= base && d + len <= base + n),
               std::string(what) + " outside the text: " + fuzz::show(text) + " tokens " + show(out));
  };
  {
    Scanner s(base, static_cast<ZUSIZE_T>(n));
    configure<Scanner, Unit>(s, o);
    typename Scanner::Token t;
    uint32_t lastEnd = 0;
    for (size_t guard = 0;; guard++) {
      FUZZ_CHECK(guard <= n + 1, "no end after " + std::to_string(guard) + " tokens: " + fuzz::show(text));
      s.getToken(t, static_cast<typename Scanner::SearchType>(o.search));
      if (t.type == Scanner::KindEnd) break;
      within(t.data, t.length, "token");
      FUZZ_CHECK(t.data == base + t.position && t.position >= lastEnd && t.length > 0,
                 "token " + std::to_string(t.position) + "+" + std::to_string(t.length) + " after " +
                     std::to_string(lastEnd) + ": " + fuzz::show(text));
      lastEnd = t.position + t.length;
      if ((o.bits & 0x0C) && t.type > Scanner::KindOuterJoin)
        for (uint32_t i = t.position + 1; i < t.position + t.length; i++) {
          const bool opens = i + 1 < n && ((base[i] == '/' && base[i + 1] == '*') || (base[i] == '-' && base[i + 1] == '-'));
          FUZZ_CHECK(!opens, "operator " + std::to_string(t.type) + " at " + std::to_string(t.position) +
                                 " holds a comment's start: " + fuzz::show(text));
        }
      out.push_back({t.type, t.position, t.length});
    }
  }
  out.push_back({0xFFFFFFFFu, 0, 0});
  {
    Scanner s(base, static_cast<ZUSIZE_T>(n));
    configure<Scanner, Unit>(s, o);
    ZuArray list;
    FUZZ_CHECK(s.parseList(&list, static_cast<Unit>(o.delimiter)) == 0, "parseList failed: " + fuzz::errorNumbers());
    FUZZ_CHECK(list.getCount() <= n + 1, "list of " + std::to_string(list.getCount()) + ": " + fuzz::show(text));
    for (ZUSIZE_T i = 0; i < list.getCount(); i++) {
      auto* e = static_cast<typename Scanner::Sub*>(list.at(i));
      within(e->data, e->length, "list element");
      uint32_t at = e->length ? static_cast<uint32_t>(e->data - base) : 0;
      out.push_back({0, at, e->length});
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  Options o;
  o.bits = in.byte();
  o.search = (o.bits >> 6) % 3;
  o.delimiter = in.byte();
  const std::string raw = in.rest();

  const std::basic_string<unsigned char> narrow(raw.begin(), raw.end());
  std::vector<Tok> t8 = scan<ZuScanner, unsigned char>(narrow, o);

  const std::u16string w16 = fuzz::wide(raw);
  const std::basic_string<unsigned short> w(w16.begin(), w16.end());
  std::vector<Tok> tw = scan<ZuScannerW, unsigned short>(w, o);

  std::basic_string<unsigned short> plain = w;
  bool lone = false;
  for (size_t i = 0; i < plain.size(); i++) {
    unsigned short u = plain[i];
    bool lead = u >= 0xD800 && u < 0xDC00, trail = u >= 0xDC00 && u < 0xE000;
    bool pairedLead = lead && i + 1 < plain.size() && plain[i + 1] >= 0xDC00 && plain[i + 1] < 0xE000;
    bool pairedTrail = trail && i > 0 && w[i - 1] >= 0xD800 && w[i - 1] < 0xDC00;
    if ((lead && !pairedLead) || (trail && !pairedTrail)) {
      plain[i] = 0xFFFD;
      lone = true;
    }
    if (pairedLead) i++;
  }
  if (lone) {
    std::vector<Tok> tp = scan<ZuScannerW, unsigned short>(plain, o);
    FUZZ_CHECK(tw == tp, "lone surrogates change the tokens of " + fuzz::show(w) + "\n  " + show(tw) +
                             "\n  with U+FFFD " + show(tp));
  }

  bool ascii = true;
  for (unsigned char c : raw) ascii = ascii && c < 0x80 && !(c >= 0x1C && c <= 0x1F);
  if (ascii)
    FUZZ_CHECK(t8 == tw, "8-bit and UTF-16 differ on " + fuzz::show(raw) + "\n  8-bit " + show(t8) + "\n  UTF-16 " +
                             show(tw));
  return 0;
}
