// What the fuzz targets share: a private environment, the thread's error
// list, failed checks, and the small decoders that turn fuzz input into
// arguments. Every target is one LLVMFuzzerTestOneInput; libFuzzer drives it
// in the clang build, replay.cpp in the normal build.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class ZuErrorList;

namespace fuzz {

// Once per process: a private directory as HOME, with ODBCINI, ODBCINST,
// ODBCSYSINI, ZU_TMPDIR and KW_INSTALLDIR pointing into it (no such files
// exist until a target writes them), and a keep-all error list for the thread.
const std::string& home();
// Starts one input: the environment is ready and the error list empty.
void begin();
ZuErrorList& errors();
// "2704,2705" for the errors now on the list.
std::string errorNumbers();
// Whether the list holds an error (warnings aside).
bool anyError();

// A failed check: prints where and what, then aborts, so that libFuzzer keeps
// the input as a crash and a replay fails.
[[noreturn]] void fail(const char* file, int line, const std::string& what);
#define FUZZ_CHECK(cond, what)                                                           \
  do {                                                                                   \
    if (!(cond)) ::fuzz::fail(__FILE__, __LINE__, std::string(#cond) + "\n  " + (what)); \
  } while (0)

// Reads the input from the front; past its end every read gives 0 or "".
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  // Up to the next line feed, which is consumed but not returned.
  std::string line();
  std::string rest();

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// UTF-16 units of bytes read as UTF-8, where a three-byte form may also
// encode a surrogate (so that a lone surrogate can be written) and every byte
// that starts no valid sequence stands for the unit of its own value.
std::u16string wide(const std::string& bytes);
// Printable ASCII as it is, anything else as \xNN or \uNNNN, for messages.
std::string show(const std::string& s);
std::string show(const std::u16string& s);
inline std::string show(const std::basic_string<unsigned char>& s) {
  return show(std::string(s.begin(), s.end()));
}
inline std::string show(const std::basic_string<unsigned short>& s) {
  return show(std::u16string(s.begin(), s.end()));
}

}  // namespace fuzz
