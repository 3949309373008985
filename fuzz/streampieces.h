// What the two streaming targets share: cutting a value into pieces, and
// reading a value through one memory buffer again and again.
#pragma once
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "zudatastream.h"

namespace fuzz {

// Piece sizes as the inputs give them: a count byte (0 to 7), then a byte each.
inline std::vector<size_t> pieceSizes(Input& in) {
  std::vector<size_t> sizes;
  for (int n = in.byte() % 8; n > 0; n--) sizes.push_back(in.byte() % 32);
  return sizes;
}

// The value in pieces of the sizes in turn (empty pieces too), or whole when
// no size is above 0.
inline std::vector<std::string> splitPieces(const std::string& value, const std::vector<size_t>& sizes) {
  std::vector<std::string> pieces;
  if (std::none_of(sizes.begin(), sizes.end(), [](size_t z) { return z > 0; })) return {value};
  for (size_t at = 0, i = 0; at < value.size(); i++) {
    size_t n = std::min(sizes[i % sizes.size()], value.size() - at);
    pieces.push_back(value.substr(at, n));
    at += n;
  }
  if (pieces.empty()) pieces.push_back("");
  return pieces;
}

// An application reading a long column into one buffer of `size` bytes
// again and again, through a converter already bound to `sink`: false when a
// read fails. Each read stays in the buffer and, when terminator bytes are
// asked and fit, ends with them.
template <class Converter>
bool readAgainAndAgain(Converter& c, ZuMemorySink& sink, unsigned char* buffer, ZUSIZE_T size, size_t terminator,
                       size_t maxReads, std::string* out) {
  for (size_t reads = 0;; reads++) {
    FUZZ_CHECK(reads <= maxReads, "no end after " + std::to_string(reads) + " reads");
    memset(buffer, 0xEE, size);
    sink.buffer = buffer;
    sink.size = size;
    sink.reset();
    if (c.resetSink() || c.convert()) return false;
    FUZZ_CHECK(sink.used <= size, "used " + std::to_string(sink.used) + " of " + std::to_string(size));
    if (sink.used + terminator <= size)
      for (size_t i = 0; i < terminator; i++)
        FUZZ_CHECK(buffer[sink.used + i] == 0, "no terminator after " + std::to_string(sink.used) + " bytes");
    out->append(reinterpret_cast<char*>(buffer), sink.used);
    if (!sink.truncated) return true;
  }
}

}  // namespace fuzz
