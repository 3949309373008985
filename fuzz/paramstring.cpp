// The message-parameter filler in both widths.
//
// Input: the first line is the message; every further line is one parameter,
// set in order, its first character naming the call: 's' the rest as counted
// text, 't' the rest as text up to a NUL, 'q' quoted text (the next character
// is the quote, the rest up to a NUL the text), 'u' and 'i' the rest as an
// unsigned or signed decimal number, '0' a null text. A line of another kind
// is ignored. The 8-bit filler takes the bytes; the UTF-16 filler reads them
// as UTF-8 in which a surrogate may be encoded on its own (fuzz::wide).
//
// Checks: both fillers give the text a plain model of the rules gives: the
// n-th parameter replaces every "%s<n>" (text) or "%d<n>" (number) marker,
// "%sx<n>" from 10 on, and the search goes on behind each inserted value, so
// a value is never expanded again; a quoted text is enclosed in its quote
// with each quote inside doubled.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "zuparamstring.h"

namespace {

struct Param {
  char kind = 's';  // s t q u i 0
  std::string text;
  char32_t quote = '\'';
  uint32_t u = 0;
  int32_t i = 0;
};

template <class Str>
Str cutAtNul(const Str& s) {
  size_t z = 0;
  while (z < s.size() && s[z]) z++;
  return s.substr(0, z);
}

template <class Str>
Str model(Str message, const std::vector<Param>& params, Str (*decode)(const std::string&)) {
  uint16_t counter = 0;
  for (const Param& p : params) {
    counter++;
    bool number = p.kind == 'u' || p.kind == 'i';
    std::string m = std::string("%") + (number ? "d" : "s") + (counter > 9 ? "x" : "") + std::to_string(counter);
    Str marker(m.begin(), m.end());
    Str value;
    if (p.kind == 'u') {
      std::string d = std::to_string(p.u);
      value.assign(d.begin(), d.end());
    } else if (p.kind == 'i') {
      std::string d = std::to_string(p.i);
      value.assign(d.begin(), d.end());
    } else if (p.kind == 's') {
      value = decode(p.text);
    } else if (p.kind == 't') {
      value = cutAtNul(decode(p.text));
    } else if (p.kind == 'q') {
      Str t = cutAtNul(decode(p.text));
      typename Str::value_type q = static_cast<typename Str::value_type>(p.quote);
      value.push_back(q);
      for (auto c : t) {
        value.push_back(c);
        if (c == q) value.push_back(q);
      }
      value.push_back(q);
    }
    size_t pos = message.find(marker);
    while (pos != Str::npos) {
      message.replace(pos, marker.size(), value);
      pos += value.size();
      if (pos >= message.size()) break;
      pos = message.find(marker, pos);
    }
  }
  return message;
}

std::basic_string<unsigned char> bytesOf(const std::string& s) {
  return std::basic_string<unsigned char>(s.begin(), s.end());
}
std::basic_string<unsigned short> unitsOf(const std::string& s) {
  std::u16string w = fuzz::wide(s);
  return std::basic_string<unsigned short>(w.begin(), w.end());
}

template <class Filler, class Str, class Sub>
Str fill(const Str& message, const std::vector<Param>& params, Str (*decode)(const std::string&)) {
  Filler f;
  FUZZ_CHECK(f.initialize(message.data(), static_cast<ZUSIZE_T>(message.size())) == 0, "initialize failed");
  for (const Param& p : params) {
    Str text = decode(p.text);
    Str z = cutAtNul(text);
    int rc = 0;
    switch (p.kind) {
      case 's': {
        Sub sub(text.data(), static_cast<ZUSIZE_T>(text.size()));
        rc = f.setParam(sub);
        break;
      }
      case 't': rc = f.setParam(z.c_str()); break;
      case 'q': rc = f.setQuotedParam(z.c_str(), static_cast<typename Str::value_type>(p.quote)); break;
      case 'u': rc = f.setParam(p.u); break;
      case 'i': rc = f.setParam(p.i); break;
      default: rc = f.setParam(static_cast<const typename Str::value_type*>(nullptr)); break;
    }
    FUZZ_CHECK(rc == 0, "setParam failed: " + fuzz::errorNumbers());
  }
  return f.data ? Str(f.data, f.data + f.length) : Str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  const std::string message = in.line();
  std::vector<Param> params;
  while (!in.empty() && params.size() < 200) {
    std::string l = in.line();
    if (l.empty()) continue;
    Param p;
    p.kind = l[0];
    p.text = l.substr(1);
    switch (p.kind) {
      case 'u': p.u = static_cast<uint32_t>(strtoul(p.text.c_str(), nullptr, 10)); break;
      case 'i': p.i = static_cast<int32_t>(strtol(p.text.c_str(), nullptr, 10)); break;
      case 'q':
        if (!p.text.empty() && p.text[0]) p.quote = static_cast<unsigned char>(p.text[0]);
        p.text = p.text.empty() ? "" : p.text.substr(1);
        break;
      case 's': case 't': case '0': break;
      default: continue;
    }
    params.push_back(p);
  }

  auto m8 = bytesOf(message);
  auto got8 = fill<ZuParamString, std::basic_string<unsigned char>, ZuSubString>(m8, params, bytesOf);
  auto want8 = model(m8, params, bytesOf);
  FUZZ_CHECK(got8 == want8, "8-bit " + fuzz::show(got8) + ", the rules give " + fuzz::show(want8));

  // The UTF-16 quote is the character the quote byte stands for alone.
  std::vector<Param> wparams = params;
  for (Param& p : wparams)
    if (p.kind == 'q') p.quote = static_cast<unsigned char>(p.quote);
  auto mw = unitsOf(message);
  auto gotw = fill<ZuParamStringW, std::basic_string<unsigned short>, ZuSubStringW>(mw, wparams, unitsOf);
  auto wantw = model(mw, wparams, unitsOf);
  FUZZ_CHECK(gotw == wantw, "UTF-16 " + fuzz::show(gotw) + ", the rules give " + fuzz::show(wantw));
  return 0;
}
