// A stored password as the data-source dialogs read it from a configuration
// file value.
//
// Input: the bytes of the value; a NUL is added, and the text ends at the
// first NUL.
//
// Checks: a value without the 0xFF marker comes back unchanged; a marked
// one is refused (error 2708) exactly when a character after the marker is
// not a hexadecimal digit, and otherwise gives at most half as many bytes
// as it has digits; the writer's form of any clear value reads back as that
// value.
#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "storedpassword.h"
#include "zuhex.h"
#include "zumemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  char* clear = reinterpret_cast<char*>(1);
  int rc = getDehexifiedDecryptedValue(text.c_str(), &clear);
  const bool marked = !text.empty() && static_cast<unsigned char>(text[0]) == SETUP_STORED_MARKER;
  const bool hex = !marked || isHexString(reinterpret_cast<const unsigned char*>(text.c_str() + 1), text.size() - 1);
  FUZZ_CHECK(rc == (hex ? 0 : 1), "verdict");
  if (rc) {
    FUZZ_CHECK(clear == nullptr, "a refused value leaves a result");
    FUZZ_CHECK(fuzz::errorNumbers() == "2708", "not the error of a digit");
  } else {
    FUZZ_CHECK(clear != nullptr, "no result");
    if (!marked) FUZZ_CHECK(text == clear, "clear text changed");
    if (marked) FUZZ_CHECK(strlen(clear) <= (text.size() - 1) / 2, "more bytes than the digits hold");
  }
  freeClearValue(rc ? nullptr : clear);

  // The writer's form of the input as a clear value.
  char* stored = nullptr;
  FUZZ_CHECK(getEncryptedHexifiedValue(text.c_str(), &stored) == 0, "writer failed");
  if (marked) {
    FUZZ_CHECK(stored == nullptr, "a marked clear value was stored");
    return 0;
  }
  FUZZ_CHECK(stored != nullptr, "nothing stored");
  FUZZ_CHECK(strlen(stored) == (text.empty() ? 0 : 2 * text.size() + 1), "stored length");
  char* back = nullptr;
  FUZZ_CHECK(getDehexifiedDecryptedValue(stored, &back) == 0 && back, "stored form refused");
  FUZZ_CHECK(text == back, "round trip");
  freeClearValue(back);
  ramFree(stored);
  return 0;
}
