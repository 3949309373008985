// Connection strings, in one template for both widths (connstr.cpp and
// connstrw.cpp instantiate it).
//
// Input: the first byte holds options, bit 0 quote characters on (' " `),
// bit 1 repeated keys allowed; '0' to '3' keep a file readable. Then the
// connection string up to the first line feed; every further line
// "key=value" is added with addAttribute ("key" alone removes the key). Keys
// of added lines that are not plain names (ASCII letters, digits, '_', inner
// blanks) and the reserved DSN, DRIVER and ODBC are skipped. The UTF-16
// target reads the text as UTF-8 in which a surrogate may be encoded on its
// own (fuzz::wide).
//
// Checks:
// - a failed parse posts an error;
// - after a parse DSN and DRIVER are never both found, and ODBC never;
// - the code-page scan (ucnvGetAppCodePage/W) sees the parser's attributes:
//   no code page where the parser has no code-page key, the first plain
//   IANAAppCodePage/IACP value where it has one, and the DSN value the parser
//   has (or none); for connection-string options only (no quote characters,
//   no repeated keys), and in the 8-bit form for ASCII text only;
// - buildString parses back, with the same options, to the same attributes
//   (after the added lines), and builds the same string again.
#pragma once
#include <unicode/uchar.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "zuappcp.h"
#include "zucodepage.h"
#include "zuerror.h"
#include "zuvalueparser.h"

namespace connstr {

struct Narrow {
  typedef unsigned char Unit;
  typedef ZuValueParser Parser;
  typedef ZuSubString Sub;
  typedef ZuString Str;
  static std::basic_string<Unit> decode(const std::string& s) { return std::basic_string<Unit>(s.begin(), s.end()); }
  static int32_t scan(const std::basic_string<Unit>& text, std::basic_string<Unit>* dsn, bool* haveDsn) {
    unsigned char* d = nullptr;
    int32_t cp = ucnvGetAppCodePage(text.data(), static_cast<ZUSIZE_T>(text.size()), &d);
    *haveDsn = d != nullptr;
    if (d) dsn->assign(d, d + strlen(reinterpret_cast<char*>(d)));
    ucnv_free(d);
    return cp;
  }
};

struct Wide {
  typedef unsigned short Unit;
  typedef ZuValueParserW Parser;
  typedef ZuSubStringW Sub;
  typedef ZuStringW Str;
  static std::basic_string<Unit> decode(const std::string& s) {
    std::u16string w = fuzz::wide(s);
    return std::basic_string<Unit>(w.begin(), w.end());
  }
  static int32_t scan(const std::basic_string<Unit>& text, std::basic_string<Unit>* dsn, bool* haveDsn) {
    unsigned short* d = nullptr;
    int32_t cp = ucnvGetAppCodePageW(text.data(), static_cast<ZUSIZE_T>(text.size()), &d);
    *haveDsn = d != nullptr;
    if (d) {
      size_t n = 0;
      while (d[n]) n++;
      dsn->assign(d, d + n);
    }
    ucnv_free(d);
    return cp;
  }
};

template <class W>
struct Run {
  typedef typename W::Unit Unit;
  typedef std::basic_string<Unit> Text;
  typedef typename W::Parser Parser;
  typedef typename W::Sub Sub;
  struct Attr {
    Text key, value;
    bool operator==(const Attr& o) const { return key == o.key && value == o.value; }
  };

  bool quotes = false;
  uint32_t dups = 0;

  static Text lit(const char* s) { return Text(s, s + strlen(s)); }
  static Text textOf(const Sub* s) { return s && s->data ? Text(s->data, s->data + s->length) : Text(); }

  // The parser over text, which must outlive it; rc receives initialize's result.
  Parser* parse(const Text& text, Sub& source, uint32_t* rc) const {
    source.initialize(text.data(), static_cast<ZUSIZE_T>(text.size()));
    Parser* p = new Parser(&source, ';', nullptr, dups);
    if (!quotes) p->setQuotingChars(0, 0, 0);
    *rc = p->initialize();
    return p;
  }

  static std::vector<Attr> attributes(const Parser& p) {
    std::vector<Attr> out;
    for (ZUSIZE_T i = 0; i < p.getCount(); i++)
      out.push_back({textOf(p.getAttributeKey(i)), textOf(static_cast<const Sub*>(p.attributes.getPtrDataAtIndex(i)))});
    return out;
  }

  static std::string show(const std::vector<Attr>& a) {
    std::string s;
    for (const Attr& x : a) s += "[" + fuzz::show(x.key) + "|" + fuzz::show(x.value) + "]";
    return s;
  }

  static bool found(Parser& p, const char* key) {
    Text k = lit(key);
    return p.isAttributeValue(k.c_str()) != 0;
  }

  static bool isBlank(Unit u) {
    return u == ' ' || (u >= 0x09 && u <= 0x0D) || (u >= 0x1C && u <= 0x1F) ||
           (sizeof(Unit) > 1 && (u_isWhitespace(u) || u_isUWhiteSpace(u)));
  }
  static Text trimmed(const Text& t) {
    size_t b = 0, e = t.size();
    while (b < e && isBlank(t[b])) b++;
    while (e > b && isBlank(t[e - 1])) e--;
    return t.substr(b, e - b);
  }
  static Text unbraced(const Text& t) {
    if (t.size() < 2 || t.front() != '{' || t.back() != '}') return t;
    Text out;
    for (size_t i = 1; i + 1 < t.size(); i++) {
      out += t[i];
      if (t[i] == '}' && i + 2 < t.size() && t[i + 1] == '}') i++;
    }
    return out;
  }
  static Unit fold(Unit u) { return u >= 'a' && u <= 'z' ? static_cast<Unit>(u - 32) : u; }
  static bool startsWithCi(const Text& t, const char* upper) {
    size_t n = strlen(upper);
    if (t.size() < n) return false;
    for (size_t i = 0; i < n; i++)
      if (fold(t[i]) != static_cast<unsigned char>(upper[i])) return false;
    return true;
  }
  static bool equalsCi(const Text& t, const char* upper) { return t.size() == strlen(upper) && startsWithCi(t, upper); }
  // [-]digits, at most nine of them.
  static bool plainNumber(const Text& t, int32_t* value) {
    size_t i = t.size() && t[0] == '-' ? 1 : 0;
    if (t.size() == i || t.size() - i > 9) return false;
    int32_t v = 0;
    for (size_t j = i; j < t.size(); j++) {
      if (t[j] < '0' || t[j] > '9') return false;
      v = v * 10 + static_cast<int32_t>(t[j] - '0');
    }
    *value = i ? -v : v;
    return true;
  }

  // What the scan must answer for the parser's attributes, or false when the
  // attributes leave it open (a code-page key that is not plain).
  static bool expectedCodePage(const std::vector<Attr>& attrs, int32_t* cp) {
    int32_t result = ZU_NO_CODE_PAGE;
    for (const Attr& a : attrs) {
      bool iana = startsWithCi(a.key, "IANAAPPCODEPAGE") || startsWithCi(a.key, "IACP");
      bool older = !iana && (startsWithCi(a.key, "APPCODEPAGE") || startsWithCi(a.key, "ACP"));
      if (!iana && !older) continue;
      int32_t v;
      bool exact = equalsCi(a.key, "IANAAPPCODEPAGE") || equalsCi(a.key, "IACP") || equalsCi(a.key, "APPCODEPAGE") ||
                   equalsCi(a.key, "ACP");
      if (!exact || !plainNumber(a.value, &v)) return false;
      if (iana) {
        result = v;
        break;
      }
      result = ucnvUnilibToIANA(v);
    }
    // No code page from the string: the data-source lookup, which finds no files here.
    *cp = result == ZU_NO_CODE_PAGE ? 4 : result;
    return true;
  }

  void checkScan(const Text& text, Parser& p, const std::vector<Attr>& attrs) const {
    if (quotes || dups) return;
    if (sizeof(Unit) == 1)
      for (Unit u : text)
        if (u >= 0x80) return;
    Text dsn;
    bool haveDsn = false;
    int32_t cp = W::scan(text, &dsn, &haveDsn);
    int32_t want;
    if (expectedCodePage(attrs, &want))
      FUZZ_CHECK(cp == want, "scan " + std::to_string(cp) + ", parser " + std::to_string(want) + " for " +
                                 fuzz::show(text) + "\n  attributes " + show(attrs));
    const Attr* d = nullptr;
    for (const Attr& a : attrs)
      if (equalsCi(a.key, "DSN")) {
        d = &a;
        break;
      }
    // The scan hands the DSN out as a NUL-terminated text.
    if (d && !trimmed(unbraced(d->value)).empty() && d->value.find(Unit(0)) == Text::npos) {
      Text got = trimmed(dsn);
      FUZZ_CHECK(haveDsn && (got == trimmed(d->value) || got == trimmed(unbraced(d->value))),
                 "scan DSN " + (haveDsn ? fuzz::show(dsn) : std::string("none")) + ", parser " +
                     fuzz::show(d->value) + " for " + fuzz::show(text));
    } else if (!d && !found(p, "DSN") && !found(p, "DRIVER")) {
      FUZZ_CHECK(!haveDsn, "scan DSN " + fuzz::show(dsn) + ", parser none for " + fuzz::show(text) +
                               "\n  attributes " + show(attrs));
    }
  }

  // A key addAttribute may be given: a plain name, not one of the reserved keys.
  bool plainKey(const Text& key) const {
    if (key.empty() || key.front() == ' ' || key.back() == ' ') return false;
    for (size_t i = 0; i < key.size(); i++) {
      Unit u = key[i];
      bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || (i && u >= '0' && u <= '9') ||
                (u == ' ' && key[i - 1] != ' ');
      if (!ok) return false;
    }
    // Reserved as the parser's own lookup compares keys.
    Text probe = key + lit("=1");
    Sub s;
    uint32_t rc;
    Parser* q = parse(probe, s, &rc);
    bool reserved = rc || found(*q, "DSN") || found(*q, "DRIVER") || found(*q, "ODBC");
    delete q;
    fuzz::begin();
    return !reserved;
  }

  void run(const uint8_t* data, size_t size) {
    fuzz::begin();
    fuzz::Input in(data, size);
    uint8_t options = in.byte();
    quotes = options & 1;
    dups = (options >> 1) & 1;
    const Text text = W::decode(in.line());
    std::vector<std::pair<Text, Text>> added;
    std::vector<Text> removed;
    while (!in.empty()) {
      Text l = W::decode(in.line());
      size_t eq = l.find('=');
      Text key = l.substr(0, eq);
      if (!plainKey(key)) continue;
      if (eq == Text::npos)
        removed.push_back(key);
      else
        added.push_back({key, l.substr(eq + 1)});
    }

    Sub source;
    uint32_t rc;
    Parser* p = parse(text, source, &rc);
    if (rc) {
      FUZZ_CHECK(fuzz::errors().getCount() > 0 || fuzz::errors().isMemoryPending(),
                 "failed without an error: " + fuzz::show(text));
      delete p;
      return;
    }
    std::vector<Attr> attrs = attributes(*p);
    FUZZ_CHECK(!(found(*p, "DSN") && found(*p, "DRIVER")), "DSN and DRIVER both found in " + show(attrs));
    FUZZ_CHECK(!found(*p, "ODBC"), "ODBC found in " + show(attrs));
    checkScan(text, *p, attrs);

    // Added values live in the parser as copies.
    for (auto& kv : added)
      FUZZ_CHECK(p->addAttribute(kv.first.data(), static_cast<ZUSIZE_T>(kv.first.size()), kv.second.data(),
                                 static_cast<ZUSIZE_T>(kv.second.size()), nullptr, 0) == 0,
                 "addAttribute " + fuzz::show(kv.first) + " failed: " + fuzz::errorNumbers());
    for (auto& k : removed) p->removeAttribute(k.c_str());
    attrs = attributes(*p);

    typename W::Str built;
    FUZZ_CHECK(p->buildString(&built) == 0, "buildString failed: " + fuzz::errorNumbers());
    const Text again(built.data, built.data + built.length);
    Sub source2;
    uint32_t rc2;
    Parser* q = parse(again, source2, &rc2);
    FUZZ_CHECK(rc2 == 0, "built " + fuzz::show(again) + " does not parse: " + fuzz::errorNumbers() +
                             "\n  from " + show(attrs));
    std::vector<Attr> back = attributes(*q);
    FUZZ_CHECK(back == attrs, "built " + fuzz::show(again) + "\n  from " + show(attrs) + "\n  parses as " +
                                  show(back));
    typename W::Str built2;
    FUZZ_CHECK(q->buildString(&built2) == 0 && Text(built2.data, built2.data + built2.length) == again,
               "built twice differently: " + fuzz::show(again));
    delete q;
    delete p;
  }
};

template <class W>
int testOneInput(const uint8_t* data, size_t size) {
  static bool ready = (fuzz::home(), ucnvReadIniCopies(), true);
  (void)ready;
  Run<W>().run(data, size);
  return 0;
}

}  // namespace connstr
