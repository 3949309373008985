// The streaming converters of binary values (bytes to hexadecimal text and
// back), fed in pieces.
//
// Input: byte 0 holds options: bits 0-1 the type (raw, hex, UTF-16 hex, hex),
// bit 2 the direction (0 bytes to text, 1 text to bytes), bit 3 a sink with a
// direct buffer, bit 4 a terminator asked (to text) or the last piece marked
// (to bytes; else flushSink ends the value), bits 5-6 the sink (to text: 0
// spaces without end, 1 chunks of memory, 2 a few spaces then one for the
// rest, 3 a memory buffer read again and again; to bytes: 0 spaces, 1
// chunks). Byte 1 sets the size of a space or chunk, byte 2 the number of
// piece sizes that follow (0 to 7, each a byte, used in turn). The rest is
// the value.
//
// Checks: the pieces give exactly the text (or bytes) that one conversion of
// the whole value gives, which is the value's hexadecimal text (upper case,
// UTF-16 little-endian for the wide type) or the bytes of valid digits; bad
// digits and an odd digit count fail with 2708 in both; a terminator lands
// after the text where the space has room for it.
#include <memory>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "streampieces.h"
#include "streamtest.h"
#include "zubinconv.h"
#include "zuerror.h"

namespace {

using streamtest::PieceSource;
using streamtest::RecordingSink;

std::string hexText(const std::string& bytes, BinaryType type) {
  if (type == ZU_BINARY_RAW) return bytes;
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes)
    for (char d : {digits[b >> 4], digits[b & 15]}) {
      out += d;
      if (type == ZU_BINARY_WIDE_HEX) out += '\0';
    }
  return out;
}

int digit(unsigned u) {
  if (u >= '0' && u <= '9') return static_cast<int>(u - '0');
  if (u >= 'a' && u <= 'f') return static_cast<int>(u - 'a' + 10);
  if (u >= 'A' && u <= 'F') return static_cast<int>(u - 'A' + 10);
  return -1;
}

// The bytes of the text, or false when it is no valid hexadecimal text.
bool fromHex(const std::string& text, BinaryType type, std::string* out) {
  if (type == ZU_BINARY_RAW) {
    *out = text;
    return true;
  }
  std::vector<int> ds;
  const size_t width = type == ZU_BINARY_WIDE_HEX ? 2 : 1;
  if (text.size() % width) return false;
  for (size_t i = 0; i < text.size(); i += width) {
    unsigned u = static_cast<unsigned char>(text[i]);
    if (width == 2) u |= static_cast<unsigned>(static_cast<unsigned char>(text[i + 1])) << 8;
    int d = digit(u);
    if (d < 0) return false;
    ds.push_back(d);
  }
  if (ds.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < ds.size(); i += 2) *out += static_cast<char>(ds[i] * 16 + ds[i + 1]);
  return true;
}

struct Setup {
  BinaryType type = ZU_BINARY_RAW;
  bool input = false, direct = false, flag = false;
  int sink = 0;
  ZUSIZE_T space = 1;
  std::vector<size_t> sizes;
};

// Bytes to text through the sink the setup names.
std::string toText(const Setup& s, const std::string& value, const std::vector<size_t>& sizes) {
  ZuBinaryConverter bc;
  FUZZ_CHECK(bc.init() == 0, "init failed");
  const int nt = s.flag ? 1 : 0;
  const size_t tw = s.type == ZU_BINARY_WIDE_HEX ? 2 : 1;
  switch (s.sink) {
    case 1: {
      ZuMultiMemorySink chunks(s.space);
      chunks.external = 1;
      FUZZ_CHECK(bc.reset(new PieceSource(value, sizes), &chunks, s.type, nt) == 0, fuzz::errorNumbers());
      FUZZ_CHECK(bc.convert() == 0, "convert failed: " + fuzz::errorNumbers());
      bc.sink = nullptr;
      std::string got = streamtest::chunksOf(chunks);
      FUZZ_CHECK(chunks.total == got.size(), "chunks hold " + std::to_string(got.size()) + " of " +
                                                 std::to_string(chunks.total));
      return got;
    }
    case 2: {
      RecordingSink sink(1, s.space, 1 + static_cast<int>(s.space % 4));
      FUZZ_CHECK(bc.reset(new PieceSource(value, sizes), &sink, s.type, nt) == 0, fuzz::errorNumbers());
      FUZZ_CHECK(bc.convert() == 0, "convert failed: " + fuzz::errorNumbers());
      std::string got = sink.all();
      RecordingSink rest(1, static_cast<ZUSIZE_T>(4 * value.size() + 8), 1);
      bc.sink = &rest;
      FUZZ_CHECK(bc.resetSink() == 0 && bc.convert() == 0, "the rest failed: " + fuzz::errorNumbers());
      bc.sink = nullptr;
      FUZZ_CHECK(rest.pieces.empty() || rest.pieces.back().more == 0, "the last space is not the end");
      return got + rest.all();
    }
    case 3: {
      // An application reading a long column into one buffer again and again.
      const ZUSIZE_T size = s.space + 5;
      std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
      ZuMemorySink sink(buffer.get(), size, 0);
      sink.external = 1;
      FUZZ_CHECK(bc.reset(new PieceSource(value, sizes), &sink, s.type, nt) == 0, fuzz::errorNumbers());
      std::string joined;
      FUZZ_CHECK(fuzz::readAgainAndAgain(bc, sink, buffer.get(), size, nt ? tw : 0, 4 * value.size() + 2, &joined),
                 "a read failed: " + fuzz::errorNumbers());
      sink.buffer = nullptr;
      bc.sink = nullptr;
      return joined;
    }
    default: {
      RecordingSink sink(s.direct ? 1 : 0, s.space);
      FUZZ_CHECK(bc.reset(new PieceSource(value, sizes), &sink, s.type, nt) == 0, fuzz::errorNumbers());
      FUZZ_CHECK(bc.convert() == 0, "convert failed: " + fuzz::errorNumbers());
      bc.sink = nullptr;
      FUZZ_CHECK(!sink.pieces.empty() && sink.pieces.back().more == 0, "the value did not end");
      if (s.direct)
        for (auto& p : sink.pieces)
          FUZZ_CHECK(p.bytes.size() <= s.space, "a piece of " + std::to_string(p.bytes.size()) + " in a space of " +
                                                    std::to_string(s.space));
      return sink.all();
    }
  }
}

// Text to bytes, piece by piece; false when a step failed (with 2708).
bool toBytes(const Setup& s, const std::vector<std::string>& pieces, std::string* out) {
  ZuBinaryConverterInput in;
  FUZZ_CHECK(in.init() == 0, "init failed");
  ZuMemorySource* source = new ZuMemorySource();
  RecordingSink recording(s.direct ? 1 : 0, s.space);
  ZuMultiMemorySink chunks(s.space);
  chunks.external = 1;
  ZuDataSink* sink = s.sink == 1 ? static_cast<ZuDataSink*>(&chunks) : &recording;
  FUZZ_CHECK(in.reset(source, sink, s.type) == 0, fuzz::errorNumbers());
  fuzz::begin();
  int rc = streamtest::feed(in, *source, pieces, s.flag);
  if (!rc) rc = in.flushSink();
  in.sink = nullptr;
  if (rc) {
    FUZZ_CHECK(fuzz::errors().getLastError() && fuzz::errors().getLastError()->number == 2708,
               "failed with " + fuzz::errorNumbers());
    return false;
  }
  FUZZ_CHECK(fuzz::errors().getCount() == 0, "succeeded with " + fuzz::errorNumbers());
  *out = s.sink == 1 ? streamtest::chunksOf(chunks) : recording.all();
  if (s.sink != 1 && !recording.pieces.empty())
    FUZZ_CHECK(recording.pieces.back().more == 0, "the value did not end");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  Setup s;
  uint8_t bits = in.byte();
  const BinaryType types[4] = {ZU_BINARY_RAW, ZU_BINARY_HEX, ZU_BINARY_WIDE_HEX, ZU_BINARY_HEX};
  s.type = types[bits & 3];
  s.input = bits & 4;
  s.direct = bits & 8;
  s.flag = bits & 16;
  s.sink = (bits >> 5) & 3;
  s.space = 1 + in.byte() % 64;
  s.sizes = fuzz::pieceSizes(in);
  const std::string value = in.rest();

  if (!s.input) {
    // A piece of 0 bytes would end the value.
    std::vector<size_t> sizes;
    for (size_t z : s.sizes) sizes.push_back(z + 1);
    const std::string expected = hexText(value, s.type);
    Setup whole = s;
    whole.sink = 0;
    whole.direct = true;
    whole.space = static_cast<ZUSIZE_T>(expected.size() + 8);
    std::string one = toText(whole, value, {});
    FUZZ_CHECK(one == expected, "one conversion gives " + fuzz::show(one) + " for " + fuzz::show(value));
    std::string got = toText(s, value, sizes);
    FUZZ_CHECK(got == expected, "the pieces give " + fuzz::show(got) + ", one conversion " + fuzz::show(expected));
    return 0;
  }

  const std::vector<std::string> pieces = fuzz::splitPieces(value, s.sizes);
  std::string want;
  bool valid = fromHex(value, s.type, &want);
  std::string one, got;
  Setup whole = s;
  whole.flag = true;
  bool okOne = toBytes(whole, {value}, &one);
  FUZZ_CHECK(okOne == valid && (!valid || one == want),
             "one conversion of " + fuzz::show(value) + (okOne ? " gives " + fuzz::show(one) : " fails") +
                 (valid ? ", the digits are " + fuzz::show(want) : ", no valid digits"));
  bool ok = toBytes(s, pieces, &got);
  FUZZ_CHECK(ok == valid && (!valid || got == want),
             "the pieces of " + fuzz::show(value) + (ok ? " give " + fuzz::show(got) : " fail") + ", one conversion " +
                 (valid ? fuzz::show(want) : "fails"));
  return 0;
}
