// The parameter names an application gives a procedure call, as they may
// enter the call text in named notation, and their match against the
// described arguments.
//
// Input: line 1 the name (fuzz::wide); every further line the name of one
// described argument (at most 29 units kept).
//
// Checks: an accepted plain name is nothing but letters, digits, _ $ #; an
// accepted quoted name is its inner text between quotes with every inner
// quote doubled, the inner text not empty and free of zero units; every
// name of those two forms is accepted; a match names an argument spelled
// exactly so, or (plain names only) so ignoring ASCII case, and the exact
// spelling wins when there is one.
#include <cstring>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "or8descparam.h"

namespace {

const unsigned short* U(const std::u16string& s) { return reinterpret_cast<const unsigned short*>(s.data()); }

bool plainUnit(char16_t u) {
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
         u == '#';
}

bool plainName(const std::u16string& s) {
  if (s.empty()) return false;
  for (char16_t u : s)
    if (!plainUnit(u)) return false;
  return true;
}

std::u16string quotedForm(const std::u16string& inner) {
  std::u16string out = u"\"";
  for (char16_t u : inner) {
    out += u;
    if (u == '"') out += u;
  }
  return out + u"\"";
}

char16_t upper(char16_t u) { return u >= 'a' && u <= 'z' ? static_cast<char16_t>(u - 32) : u; }

bool equalCi(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  const std::u16string name = fuzz::wide(in.line());
  std::vector<std::u16string> args;
  while (!in.empty() && args.size() < 8) {
    std::u16string a = fuzz::wide(in.line());
    if (a.size() > 29) a.resize(29);
    args.push_back(a);
  }

  std::vector<unsigned short> inner(name.size() + 1);
  uint32_t innerLength = 0;
  int quoted = 0;
  const int rc = or8CheckArgumentName(U(name), static_cast<uint32_t>(name.size()), inner.data(), &innerLength, &quoted);
  const std::u16string got(reinterpret_cast<const char16_t*>(inner.data()), innerLength);
  if (rc == 0) {
    FUZZ_CHECK(innerLength <= name.size(), fuzz::show(name));
    if (quoted) {
      FUZZ_CHECK(!got.empty() && got.find(u'\0') == std::u16string::npos, fuzz::show(name));
      FUZZ_CHECK(quotedForm(got) == name, fuzz::show(name) + " gave " + fuzz::show(got));
    } else {
      FUZZ_CHECK(plainName(name) && got == name, fuzz::show(name));
    }
  } else {
    FUZZ_CHECK(rc == 1, std::to_string(rc));
    FUZZ_CHECK(!plainName(name), fuzz::show(name) + " is a plain name");
  }
  // Every quoted form of a non-empty inner text without zero units passes.
  if (!name.empty() && name.find(u'\0') == std::u16string::npos) {
    const std::u16string q = quotedForm(name);
    std::vector<unsigned short> back(q.size() + 1);
    uint32_t backLength = 0;
    int backQuoted = 0;
    FUZZ_CHECK(or8CheckArgumentName(U(q), static_cast<uint32_t>(q.size()), back.data(), &backLength, &backQuoted) == 0,
               fuzz::show(q));
    FUZZ_CHECK(backQuoted == 1 && std::u16string(reinterpret_cast<const char16_t*>(back.data()), backLength) == name,
               fuzz::show(q));
  }
  if (rc) return 0;

  ProcColInfo info;
  if (info.allocArguments(static_cast<uint32_t>(args.size()))) return 0;
  info.argCount = static_cast<uint32_t>(args.size());
  for (size_t i = 0; i < args.size(); i++) {
    info.args[i].nameLength = static_cast<uint16_t>(args[i].size());
    memcpy(info.args[i].name, args[i].data(), args[i].size() * 2);
  }
  const int32_t k = or8MatchArgumentName(&info, inner.data(), innerLength, quoted);
  int32_t exact = -1, loose = -1;
  for (size_t i = 0; i < args.size(); i++) {
    if (exact < 0 && args[i] == got) exact = static_cast<int32_t>(i);
    if (loose < 0 && equalCi(args[i], got)) loose = static_cast<int32_t>(i);
  }
  if (got.empty()) exact = loose = -1;
  const int32_t expected = exact >= 0 ? exact : quoted ? -1 : loose;
  FUZZ_CHECK(k == expected, fuzz::show(got) + " matched " + std::to_string(k) + ", not " + std::to_string(expected));
  return 0;
}
