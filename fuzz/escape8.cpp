// The 8-bit build's escape scan over random SQL text.
//
// Input: byte 0 the options (bit 0 UTF-8 as the application's character
// type; bit 1 ";" a statement separator), the rest the text.
//
// Checks: the scan walks the text as an expander does (opener, then its
// closer from the next character, then on after it) and ends; an opener
// found is a "{" and a closer a "}", both inside the text; the marker
// count never exceeds the "?" in the text; the separator flag is set only
// when the text holds a ";" and no "CREATE PROCEDURE", also by the
// whole-text question.
#include <strings.h>

#include <algorithm>
#include <string>

#include "bareconn.h"
#include "fuzzsupport.h"

namespace {

bool holdsProcedure(const std::string& t) {
  for (size_t i = 0; i + 16 <= t.size(); i++)
    if (strncasecmp(t.c_str() + i, "CREATE PROCEDURE", 16) == 0) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::begin();
  fuzz::Input in(data, size);
  const uint8_t options = in.byte();
  const std::string text = in.rest();
  static BareConnection* c = new BareConnection(nullptr);
  c->appUnicodeType = options & 1 ? 3 : 1;
  c->appCodePageMaxBytes = options & 1 ? 4 : 1;
  c->escapeClasses[';'] = options & 2 ? 5 : 0;
  ZuSubString s(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  unsigned short markers = 0;
  int separator = 0;
  unsigned long position = 0;
  size_t rounds = 0;
  for (;;) {
    FUZZ_CHECK(++rounds <= text.size() + 1, "no end " + fuzz::show(text));
    unsigned short state = 0;
    const unsigned long from = position;
    c->scanForEscape(&s, &markers, &position, &state, &separator);
    if (state == 0) {
      FUZZ_CHECK(position == from, "end moved the position " + fuzz::show(text));
      break;
    }
    FUZZ_CHECK(state == 2 && position < text.size() && text[position] == '{', "opener " + fuzz::show(text));
    position++;
    c->scanForEscape(&s, nullptr, &position, &state, nullptr);
    if (state == 0) break;
    FUZZ_CHECK(position < text.size() && text[position] == '}', "closer " + fuzz::show(text));
    position++;
  }
  FUZZ_CHECK(markers <= std::count(text.begin(), text.end(), '?'), "markers " + fuzz::show(text));
  if (separator)
    FUZZ_CHECK((options & 2) && text.find(';') != std::string::npos && !holdsProcedure(text),
               "separator " + fuzz::show(text));
  // The whole-text question the prepare asks: the same rule.
  const int whole = c->hasStatementSeparator(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  if (whole)
    FUZZ_CHECK((options & 2) && text.find(';') != std::string::npos && !holdsProcedure(text),
               "whole-text separator " + fuzz::show(text));
  return 0;
}
