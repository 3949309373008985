/*
 * Compares 8-bit texts with strcoll and reduces the result to -1, 0 or 1. strcoll needs
 * NUL-terminated input, so the counted version first wraps each text in a TerminatedText, which
 * must stay alive until the comparison is done.
 */
#include "zucollate.h"

#include <cstring>

#include "zumemory.h"

namespace {
const uint32_t StackText = 512;

// A NUL-terminated view of a counted text: the text itself when a NUL lies
// within its length (strcoll stops there anyway), else a terminated copy.
class TerminatedText {
 public:
  TerminatedText(const unsigned char* text, uint32_t len) {
    if (len && memchr(text, 0, len)) {
      view_ = reinterpret_cast<const char*>(text);
      return;
    }
    char* copy = local_;
    // local_ has one byte more than StackText for the NUL: 512 bytes still fit, while 513 take a
    // heap block of 514.
    if (len > StackText) {
      heap_ = static_cast<char*>(ramMalloc(size_t(len) + 1));
      if (!heap_) {
        ramAddMemoryError();
        return;
      }
      copy = heap_;
    }
    if (len) memcpy(copy, text, len);
    copy[len] = '\0';
    view_ = copy;
  }
  ~TerminatedText() { ramFree(heap_); }
  TerminatedText(const TerminatedText&) = delete;
  TerminatedText& operator=(const TerminatedText&) = delete;

  const char* get() const { return view_; }

 private:
  const char* view_ = nullptr;
  char* heap_ = nullptr;
  char local_[StackText + 1];
};
}  // namespace

int16_t strCompareIntl(const unsigned char* a, const unsigned char* b) {
  int c = strcoll(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b));
  // Reduced before the narrowing, since a strcoll result such as 65536 would turn into 0 in 16
  // bits.
  return static_cast<int16_t>((c > 0) - (c < 0));
}

int16_t strCompareIntl(const unsigned char* a, uint32_t lenA, const unsigned char* b, uint32_t lenB) {
  TerminatedText ta(a, lenA);
  if (!ta.get()) return 0;
  TerminatedText tb(b, lenB);
  if (!tb.get()) return 0;
  return strCompareIntl(reinterpret_cast<const unsigned char*>(ta.get()),
                        reinterpret_cast<const unsigned char*>(tb.get()));
}
