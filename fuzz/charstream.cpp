// The streaming character converters, fed in pieces.
//
// Input: byte 0 picks the code pages from kPages (low four bits the source,
// high four bits the target). Byte 1 holds options: bit 0 the direction (0
// column data out through ZuCharConverter, 1 parameter data in through
// ZuCharConverterInput), bit 1 a sink with a direct buffer, bit 2 a
// terminator asked (out) or the last piece marked (in; else flushSink ends
// the value), bits 3-4 the sink (out: 0 spaces without end, 1 chunks of
// memory, 2 one buffer read again and again; in: 0 spaces, 1 chunks), bits
// 5-6 the substitution mode (substitute, error, report), bit 7 the value is
// UTF-8 to be put into the source code page first (else it is taken as it
// is). Byte 2 sets the size of a space, chunk or buffer, byte 3 the number of
// piece sizes that follow (0 to 7, each a byte, used in turn). The rest is
// the value.
//
// Checks: the pieces succeed or fail as one conversion of the whole value
// does, and give the same bytes; a buffer read again and again ends, never
// holds more than its size, and has the terminator after the text where it
// has room.
#include <unicode/ucnv.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "streampieces.h"
#include "streamtest.h"
#include "zucharstream.h"
#include "zucodepage.h"
#include "zuerror.h"

namespace {

using streamtest::PieceSource;
using streamtest::RecordingSink;

// Latin-1, UTF-8, UTF-16LE, UTF-16BE, Shift-JIS, windows-949, windows-1252,
// ISO-2022-JP (stateful), UTF-32 (byte-order mark), BOCU-1, US-ASCII, EBCDIC 037.
const int32_t kPages[] = {4, 106, 1014, 1013, 2024, 2000000036, 2252, 39, 1017, 1020, 3, 2028};
const size_t kPageCount = sizeof kPages / sizeof kPages[0];

struct Setup {
  int32_t from = 4, to = 4;
  bool input = false, direct = false, flag = false;
  int sink = 0;
  ReportCodePageErrors mode = ZU_CP_SUBSTITUTE;
  ZUSIZE_T space = 1;
  std::vector<size_t> sizes;
};

struct Result {
  bool ok = true;
  std::string bytes;
};

int32_t widthOf(int32_t cp) {
  if (cp == 1013 || cp == 1014) return 2;
  if (cp == 1017) return 4;
  return 1;
}

Result out(const Setup& s, const std::string& value, const std::vector<size_t>& sizes) {
  Result r;
  ZuCharConverter cc;
  cc.substitution.mode = s.mode;
  FUZZ_CHECK(cc.init() == 0, "init failed: " + fuzz::errorNumbers());
  const int nt = s.flag ? 1 : 0;
  switch (s.sink) {
    case 1: {
      ZuMultiMemorySink chunks(s.space);
      chunks.external = 1;
      if (cc.reset(new PieceSource(value, sizes), &chunks, s.from, s.to, nt) || cc.convert()) r.ok = false;
      cc.sink = nullptr;
      r.bytes = streamtest::chunksOf(chunks);
      return r;
    }
    case 2: {
      const ZUSIZE_T size = s.space + 16;  // room for the largest character and a terminator
      std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
      ZuMemorySink sink(buffer.get(), size, 0);
      sink.external = 1;
      const size_t tw = static_cast<size_t>(widthOf(s.to));
      if (cc.reset(new PieceSource(value, sizes), &sink, s.from, s.to, nt)) r.ok = false;
      if (r.ok)
        r.ok = fuzz::readAgainAndAgain(cc, sink, buffer.get(), size, nt ? tw : 0, 4 * value.size() + 16, &r.bytes);
      sink.buffer = nullptr;
      cc.sink = nullptr;
      return r;
    }
    default: {
      RecordingSink sink(s.direct ? 1 : 0, s.space);
      if (cc.reset(new PieceSource(value, sizes), &sink, s.from, s.to, nt) || cc.convert()) r.ok = false;
      cc.sink = nullptr;
      r.bytes = sink.all();
      if (r.ok) FUZZ_CHECK(!sink.pieces.empty() && sink.pieces.back().more == 0, "the value did not end");
      return r;
    }
  }
}

Result in(const Setup& s, const std::vector<std::string>& pieces) {
  Result r;
  ZuCharConverterInput cv;
  cv.substitution.mode = s.mode;
  FUZZ_CHECK(cv.init() == 0, "init failed: " + fuzz::errorNumbers());
  ZuMemorySource* source = new ZuMemorySource();
  RecordingSink recording(s.direct ? 1 : 0, s.space);
  ZuMultiMemorySink chunks(s.space);
  chunks.external = 1;
  ZuDataSink* sink = s.sink == 1 ? static_cast<ZuDataSink*>(&chunks) : &recording;
  if (cv.reset(source, sink, s.from, s.to) || streamtest::feed(cv, *source, pieces, s.flag) || cv.flushSink())
    r.ok = false;
  cv.sink = nullptr;
  r.bytes = s.sink == 1 ? streamtest::chunksOf(chunks) : recording.all();
  if (r.ok && s.sink != 1) FUZZ_CHECK(!recording.pieces.empty() && recording.pieces.back().more == 0,
                                      "the value did not end");
  return r;
}

std::string fromUTF8(int32_t cp, const std::string& text) {
  std::string target(text.size() * 4 + 16, '\0');
  UErrorCode e = U_ZERO_ERROR;
  int32_t n = ucnv_convert(ucnvIANAidToICUname(cp), "UTF-8", &target[0], static_cast<int32_t>(target.size()),
                           text.data(), static_cast<int32_t>(text.size()), &e);
  if (U_FAILURE(e)) return text;
  target.resize(static_cast<size_t>(n));
  return target;
}

std::string describe(const Setup& s, const Result& r) {
  return std::to_string(s.from) + "->" + std::to_string(s.to) + (r.ok ? " gives " + fuzz::show(r.bytes) : " fails");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input input(data, size);
  Setup s;
  uint8_t pages = input.byte();
  s.from = kPages[(pages & 15) % kPageCount];
  s.to = kPages[(pages >> 4) % kPageCount];
  uint8_t bits = input.byte();
  s.input = bits & 1;
  s.direct = bits & 2;
  s.flag = bits & 4;
  s.sink = (bits >> 3) & 3;
  if (s.input && s.sink > 1) s.sink = 0;
  const ReportCodePageErrors modes[4] = {ZU_CP_SUBSTITUTE, ZU_CP_ERROR, ZU_CP_REPORT, ZU_CP_SUBSTITUTE};
  s.mode = modes[(bits >> 5) & 3];
  s.space = 1 + input.byte() % 64;
  s.sizes = fuzz::pieceSizes(input);
  std::string value = input.rest();
  if (bits & 0x80) value = fromUTF8(s.from, value);

  if (!s.input) {
    std::vector<size_t> sizes;
    for (size_t z : s.sizes) sizes.push_back(z + 1);  // a piece of 0 bytes would end the value
    // One space for all of it; a buffer stays a buffer, since a last space
    // has rules of its own (it never ends in a lone high surrogate).
    Setup whole = s;
    if (s.sink != 2) whole.sink = 0;
    whole.direct = true;
    whole.space = static_cast<ZUSIZE_T>(value.size() * 4 + 64);
    Result one = out(whole, value, {});
    Result got = out(s, value, sizes);
    FUZZ_CHECK(got.ok == one.ok && (!got.ok || got.bytes == one.bytes),
               "in pieces " + describe(s, got) + "\n  in one " + describe(s, one) + "\n  value " + fuzz::show(value));
    return 0;
  }

  const std::vector<std::string> pieces = fuzz::splitPieces(value, s.sizes);
  Setup whole = s;
  whole.flag = true;
  Result one = in(whole, {value});
  Result got = in(s, pieces);
  FUZZ_CHECK(got.ok == one.ok && (!got.ok || got.bytes == one.bytes),
             "in pieces " + describe(s, got) + "\n  in one " + describe(s, one) + "\n  value " + fuzz::show(value));
  return 0;
}
