// Long values between memory and disk: a sink that spills whole buffers to
// a private temporary file, the source that reads such data back, and a
// self-contained code-page converter over a ZuTmpFile, a MemFile or memory.
//
// Data of the sink and source lies in `buffer` while total <= bufferSize;
// beyond that the spill file holds all of it from its first byte in whole
// buffers, the last one possibly short.
#pragma once
#include <unicode/ucnv.h>

#include <cstdint>

#include "zuconvcache.h"
#include "zudatastream.h"
#include "zutypes.h"

class ZuTmpFile;

// Room for a temporary name of the file layer (at least BOS_NAME_SIZE).
const ZUSIZE_T ZU_SPILL_NAME_SIZE = 1028;

class ZuTmpFileSink : public ZuDataSink {
 public:
  explicit ZuTmpFileSink(ZUSIZE_T bufferSize = 65536);
  ~ZuTmpFileSink() override;

  void freeMemory() override;
  int init() override;
  // Empties the sink (the spill file is truncated, not deleted).
  int reset() override;
  // more 0 completes the value: the spill file (if any) is written and closed.
  int writeData(const void* data, ZUSIZE_T length, int more) override;
  // The free room of the buffer (spilling a full buffer first), more 1.
  int getData(void** space, ZUSIZE_T* size, int* more) override;
  int dataWritten(ZUSIZE_T length, int more) override;
  // Truncates the spill file to 0 bytes and keeps it and the buffer.
  int prepareToCache() override;

  // Hands the data over for reading. The source borrows the buffer and the
  // file: keep the sink alive and unchanged until the source's freeMemory.
  int getDataSource(ZuTmpFileSource* source);

  unsigned char* buffer = nullptr;
  ZUSIZE_T bufferSize;
  ZUSIZE_T used = 0;   // bytes in buffer not yet spilled
  ZUSIZE_T total = 0;  // bytes taken in since init, reset or prepareToCache
  int spillHandle = 0;
  char spillName[ZU_SPILL_NAME_SIZE] = {};

 private:
  int openSpill();
  int spill(const void* data, ZUSIZE_T length);
  int closeSpill();
  int emptySpill();

  ZUSIZE_T fileBytes_ = 0;  // bytes of the current value in the spill file
};

class ZuTmpFileSource : public ZuDataSource {
 public:
  explicit ZuTmpFileSource(ZUSIZE_T bufferSize = 65536);
  ~ZuTmpFileSource() override;

  void freeMemory() override;
  int init() override;
  // Rewinds both cursors.
  int reset() override;
  // Whole buffers in order (cursor pieceIndex).
  int getData(const void** data, ZUSIZE_T* length, int* more) override;
  // From the byte position (cursor position).
  int getData(void* buf, ZUSIZE_T size, ZUSIZE_T* got, int* more) override;
  int prepareToCache() override;

  // Fills an empty source (total 0), spilling to its own file; finish with
  // done() and then reset() before reading.
  int append(const void* data, ZUSIZE_T length);
  int done();

  unsigned char* buffer = nullptr;
  ZUSIZE_T bufferSize;
  ZUSIZE_T pieceIndex = 0;
  ZUSIZE_T position = 0;  // bytes read into buffers; while appending the fill level
  ZUSIZE_T total = 0;
  int spillHandle = 0;
  char spillName[ZU_SPILL_NAME_SIZE] = {};
  int borrowed = 0;  // buffer and handle came from a sink

 private:
  friend class ZuTmpFileSink;
  // Makes file chunk `chunk` the content of buffer; *bytes its length.
  int loadChunk(ZUSIZE_T chunk, ZUSIZE_T* bytes);
  bool spilled() const { return total > bufferSize; }
  void forget();

  ZUSIZE_T loaded_ = 0xFFFFFFFFu;  // file chunk now in buffer, none when all ones
  ZUSIZE_T fileBytes_ = 0;         // appending: bytes written to the own file
};

class ZuTmpFileConverter : public ZuObject {
 public:
  // Reading length bytes from offset 0 of file.
  ZuTmpFileConverter(ZuTmpFile* file, ZUSIZE_T length, int32_t sourceCodePage, int32_t targetCodePage);
  // Reading length bytes of memory.
  ZuTmpFileConverter(const unsigned char* data, ZUSIZE_T length, int32_t sourceCodePage, int32_t targetCodePage);
  // Reading all of file.
  ZuTmpFileConverter(const MemFile* file, int32_t sourceCodePage, int32_t targetCodePage);
  // Writing into file from offset 0.
  ZuTmpFileConverter(int32_t sourceCodePage, int32_t targetCodePage, ZuTmpFile* file);
  // Writing into memory of size bytes.
  ZuTmpFileConverter(int32_t sourceCodePage, int32_t targetCodePage, const unsigned char* memory, ZUSIZE_T size);
  ~ZuTmpFileConverter() override;
  ZuTmpFileConverter(const ZuTmpFileConverter&) = delete;
  ZuTmpFileConverter& operator=(const ZuTmpFileConverter&) = delete;

  // Reading: fills one caller buffer; more 0 once everything is delivered.
  // With nullTerminate a terminator of minCharSize NULs follows the text
  // (written excludes it) and no character is cut.
  int convert(unsigned char* buffer, ZUSIZE_T size, int nullTerminate, ZUSSIZE_T* written, int* more);
  // Writing: converts one piece and appends it; total is the output so far.
  // A character split across pieces is completed by the next piece.
  int convert(const unsigned char* data, ZUSIZE_T length, ZUSSIZE_T* total);
  // Starts over with a new length (a written ZuTmpFile is truncated).
  void reset(ZUSIZE_T length);

  ZuTmpFile* tmpFile = nullptr;
  const MemFile* memFile = nullptr;
  unsigned char* memData = nullptr;
  UConverter* toUnicodeConverter = nullptr;
  UConverter* fromUnicodeConverter = nullptr;
  UChar* pivot = nullptr;
  const char* inputPos = nullptr;
  const char* inputLimit = nullptr;
  UChar* pivotPos = nullptr;
  UChar* pivotLimit = nullptr;
  int32_t* offsets = nullptr;
  int32_t sourceCodePage;
  int32_t targetCodePage;
  ZUSIZE_T length = 0;
  ZUSIZE_T position = 0;
  ZUSIZE_T offsetsCapacity = 0;
  int16_t minCharSize = 1;
  int writing = 0;
  ICUSubstitutionErrorInfo substitution = {};

 private:
  int openConverters();
  int nextPiece();
  int decodePiece();
  int encodeCut(char** out, char* outLimit, bool* full);
  int flushOut(const char* bytes, ZUSIZE_T n);

  UChar heldLead_ = 0;  // first half of a pair kept for the next pivot
  bool haveHeldLead_ = false;
  // Reading: bytes already encoded that the last buffer could not take (a
  // character cut off its end, the closing shift); they start the next one.
  // Kept rather than encoded again, so that a stateful target keeps its
  // state and a byte-order mark is written once.
  char carry_[128] = {};
  ZUSIZE_T carryCount_ = 0;
  bool flushed_ = false;  // the target converter's closing flush is done

  unsigned char* inBuf_ = nullptr;  // a piece copied out of the ZuTmpFile
  bool started_ = false;            // reading: the first piece was taken
};
