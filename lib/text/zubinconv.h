// Converters for binary values: bytes out as bytes or hexadecimal text
// (ZuBinaryConverter), and hexadecimal text pieces back into bytes
// (ZuBinaryConverterInput). Both run in bounded memory whatever the length
// of the value and carry what a piece boundary splits into the next piece.
//
//   ZuBinaryConverter bc;
//   bc.init();
//   bc.reset(source, memorySink, ZU_BINARY_HEX, 1);   // text with a NUL
//   bc.calculateSinkBytes(length, ZU_UNKNOWN_BYTES);  // remainingBytes
//   bc.convert();                                     // fills the space
//   ... give the sink new space, bc.resetSink(), bc.convert() ...
//
//   ZuBinaryConverterInput in;
//   in.reset(source, sink, ZU_BINARY_HEX);
//   for each piece: put it into the source, in.resetSource(), in.convert();
//   in.lastPiece = 1 before the last convert, or in.flushSink() at the end.
//
// Hexadecimal text is written with upper-case digits, read in either case.
// UTF-16 text is little-endian. Bad digits, and an odd number of digits at
// the end of the value, fail with error 2708 and SQLSTATE 22018.
#pragma once
#include <cstdint>

#include "zudatastream.h"
#include "zutypes.h"

enum BinaryType : int32_t {
  ZU_BINARY_RAW = 0,       // the bytes themselves
  ZU_BINARY_HEX = 1,       // 8-bit hexadecimal text, 2 bytes per byte
  ZU_BINARY_WIDE_HEX = 2   // UTF-16 hexadecimal text, 4 bytes per byte
};

// Size of the buffer used for a sink without a direct buffer.
const ZUSIZE_T ZU_BINARY_BUFFER_SIZE = 16384;

// Gives the calling thread's last error (the 2708 of a digit conversion)
// SQLSTATE 22018 (state id 41).
void setInvalidHexadecimal();

// The part both directions share: the output space and the current piece.
class ZuBinaryStreamConverter : public ZuDataConverter {
 public:
  ~ZuBinaryStreamConverter() override;
  ZuBinaryStreamConverter(const ZuBinaryStreamConverter&) = delete;
  ZuBinaryStreamConverter& operator=(const ZuBinaryStreamConverter&) = delete;

  unsigned char* ownBuffer = nullptr;  // ZU_BINARY_BUFFER_SIZE bytes, sinks without a direct buffer
  unsigned char* outStart = nullptr;   // start of the space not yet reported
  ZUSIZE_T outSpace = 0;               // bytes of space left
  unsigned char* outPos = nullptr;
  const unsigned char* inPos = nullptr;
  ZUSIZE_T inAvail = 0;
  int sourceMore = 1;
  int sinkMore = 0;
  int sinkDirect = 0;

 protected:
  explicit ZuBinaryStreamConverter(ZuDataConvertType t) : ZuDataConverter(t) {}
  // New output space: the sink's getData, or ownBuffer (allocated when
  // wantBuffer) for a sink without a direct buffer.
  int takeSpace(bool wantBuffer);
  // Next piece by pointer into inPos / inAvail; sourceMore follows it and an
  // empty piece clears it.
  int nextPiece();
  // A next piece when the current one is used up and the source has more;
  // *end is set when no input is left.
  int refill(bool* end);
  void clearStream();

  bool pointerForm_ = false;  // pieces were taken by pointer since the binding
  bool bufferForm_ = false;   // the source was read into the output space
  bool ended_ = false;        // the final piece went to the sink
  // The rest of a digit group whose first bytes ended a space that was not
  // the last; it starts the next space.
  unsigned char textCarry_[4] = {};
  uint32_t textCarryCount_ = 0;
};

class ZuBinaryConverter : public ZuBinaryStreamConverter {
 public:
  ZuBinaryConverter() : ZuBinaryStreamConverter(ZU_CONVERT_BINARY) {}
  ~ZuBinaryConverter() override = default;

  // Binds a source and a sink (old ones that differ are destroyed unless
  // kept or external) and takes the first output space.
  int reset(ZuDataSource* source, ZuDataSink* sink, BinaryType type, int nullTerminate);
  int init() override;
  int reset() override;
  int resetSink() override;
  // remainingBytes = sourceBytes x 1, 2 or 4 (unknown stays unknown).
  void calculateSinkBytes(ZUSIZE_T sourceBytes, ZUSIZE_T sourceChars) override;
  // The spill holds the bytes themselves; they become text when read back.
  int calculateSinkBytes(ZuTmpFileSink* spill, ZuTmpFileSource* spillSource, ZuDataSource** oldSource) override;
  int convert() override;

  int nullTerminate = 0;  // end the text in the sink's last space with NUL bytes
  BinaryType binaryType = ZU_BINARY_RAW;

 private:
  int convertOneRead();
  int convertPieces();
  ZUSIZE_T textWidth() const { return binaryType == ZU_BINARY_HEX ? 2 : binaryType == ZU_BINARY_WIDE_HEX ? 4 : 1; }
};

class ZuBinaryConverterInput : public ZuBinaryStreamConverter {
 public:
  ZuBinaryConverterInput() : ZuBinaryStreamConverter(ZU_CONVERT_BINARY_INPUT) {}
  ~ZuBinaryConverterInput() override = default;

  int reset(ZuDataSource* source, ZuDataSink* sink, BinaryType type);
  int init() override;
  int reset() override;
  // The owner put the next piece of the value into the source.
  int resetSource();
  int resetSink() override;
  // Ends the value: the output so far goes to the sink as the final piece.
  // Nothing to do when a convert with lastPiece already ended it. A digit
  // group left incomplete fails with 2708 / 22018.
  int flushSink();
  int convert() override;

  BinaryType binaryType = ZU_BINARY_RAW;
  uint32_t pendingCount = 0;  // bytes of an incomplete digit group held over
  unsigned char pending[4] = {};

 private:
  int convertRawPieces();
  int convertRawDirect();
  int convertHex();
  int deliverFinal();
  ZUSIZE_T groupWidth() const { return binaryType == ZU_BINARY_HEX ? 2 : 4; }
};
