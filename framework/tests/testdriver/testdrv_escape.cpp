// The test driver's escape hooks: they record what the framework hands
// them and write the scripted replacements.
#include <cstring>
#include <string>

#include "baseescape.h"
#include "testdrv.h"
#include "zumemory.h"

namespace {

// Records the call; returns the replacement to write, or null to copy the
// argument.
const char* record(TestDriverEscapes* e, int32_t kind, int32_t function, int32_t wide, const char* argument,
                   size_t length) {
  // Only the first 16 calls are stored, but callCount goes on counting, so it can exceed the
  // entries held.
  if (e->callCount < 16) {
    TestDriverEscapeCall& c = e->calls[e->callCount];
    c.kind = kind;
    c.function = function;
    c.wide = wide;
    // The argument comes with a length and is cut to leave room for the NUL added below.
    size_t n = length < sizeof c.argument - 1 ? length : sizeof c.argument - 1;
    memcpy(c.argument, argument, n);
    c.argument[n] = 0;
  }
  int32_t call = e->callCount++;
  if (call < e->replacementCount && call < 8) return e->replacements[call];
  // Past the scripted replacements, repeatLast serves the last one again: with two replacements,
  // call 0 gets the first, and call 1 and all later calls get the second.
  if (e->repeatLast && e->replacementCount > 0) return e->replacements[(e->replacementCount < 8 ? e->replacementCount : 8) - 1];
  return nullptr;
}

std::string utf8Of(const unsigned short* text, ZUSIZE_T n) {
  std::string out;
  for (ZUSIZE_T i = 0; i < n; i++) {
    unsigned u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      // Joins a surrogate pair and steps over its second unit: D83D DE00 becomes 0x1F600, written
      // as F0 9F 98 80. The last byte of every multi-byte form is added at the end of the loop,
      // which ASCII skips with continue.
      u = 0x10000 + ((u - 0xD800) << 10) + (text[++i] - 0xDC00);
      out += static_cast<char>(0xF0 | (u >> 18));
      out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    } else if (u >= 0x800) {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    } else if (u >= 0x80) {
      out += static_cast<char>(0xC0 | (u >> 6));
    } else {
      out += static_cast<char>(u);
      continue;
    }
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
  return out;
}

}  // namespace

// Drops the recorded calls, the replacements and joinDialect together, so a test has to fill in
// its script after the reset.
void testDriverResetEscapes() { memset(&testDriverControl.escapes, 0, sizeof testDriverControl.escapes); }

int TestConnection::expandNativeEscapeW(ZuReplaceStringW* out, ZUSIZE_T argLength, EscapeType kind,
                                        EscapeFunctionType function) {
  std::string argument = utf8Of(out->data, argLength);
  // With no replacements scripted, an outer join goes to the framework's own routine in the chosen
  // dialect. The call is still recorded; its result can be ignored because record returns null
  // when replacementCount is 0.
  if (kind == BASE_ESC_OUTER_JOIN && !escapes->replacementCount) {
    record(escapes, kind, function, 1, argument.data(), argument.size());
    return baseProcessOuterJoinEscape(this, out, argLength, static_cast<BaseOuterJoinTypes>(escapes->joinDialect));
  }
  const char* replacement = record(escapes, kind, function, 1, argument.data(), argument.size());
  // No replacement means the argument itself is written to the output unchanged.
  if (!replacement) return out->concat(out->data, argLength);
  ZuStringW wide;
  // The replacement is converted before the argument is consumed, so a failed conversion returns 1
  // with out not yet advanced.
  if (wide.initialize(reinterpret_cast<const unsigned char*>(replacement), static_cast<ZUSIZE_T>(strlen(replacement)),
                      zuCPUTF8))
    return 1;
  // The argument is consumed, as a driver's hook does.
  out->advance(argLength);
  return out->concat(wide.data, wide.length);
}

int TestConnection::expandNativeEscape(ZuReplaceString* out, ZUSIZE_T argLength, EscapeType kind,
                                       EscapeFunctionType function) {
  // The 8-bit argument is recorded byte for byte with wide set to 0, and the replacement is
  // written without conversion. Both hooks share one callCount, so narrow and wide calls draw on
  // the same sequence of replacements.
  const char* replacement =
      record(escapes, kind, function, 0, reinterpret_cast<const char*>(out->data), static_cast<size_t>(argLength));
  if (!replacement) return out->concat(out->data, argLength);
  out->advance(argLength);
  return out->concat(reinterpret_cast<const unsigned char*>(replacement), static_cast<ZUSIZE_T>(strlen(replacement)));
}
