// Streaming model for long values: sources hand out bytes in pieces, sinks
// take them, converters pull from one source and push into one sink.
//
// Piece contract: every piece carries `more`, 1 while further data follows
// and 0 with the last piece. Every int result is 0 for success and 1 for
// failure with the error on the calling thread's current list; allocation
// failures record the memory error. Objects are used by one thread at a time.
//
// The virtual slot order below is part of the interface (drivers derive their
// own kinds from these classes); add new virtuals only at the end of a class.
#pragma once
#include <cstdint>

#include "zuarray.h"
#include "zuobject.h"
#include "zutypes.h"

class ZuTmpFileSink;
class ZuTmpFileSource;

enum ZuDataSourceType : uint32_t {
  ZU_SOURCE_MEMORY = 1,
  ZU_SOURCE_MULTI_MEMORY = 2,
  ZU_SOURCE_TMPFILE = 3,
  ZU_SOURCE_DRIVER = 4  // a driver's own kinds use this and up
};

enum ZuDataSinkType : uint32_t {
  ZU_SINK_MEMORY = 1,
  ZU_SINK_MULTI_MEMORY = 2,
  ZU_SINK_TMPFILE = 3,
  ZU_SINK_DRIVER = 4
};

enum ZuDataConvertType : uint32_t {
  ZU_CONVERT_BINARY = 1,          // ZuBinaryConverter
  ZU_CONVERT_CHAR = 2,            // ZuCharConverter
  ZU_CONVERT_BINARY_INPUT = 3,    // ZuBinaryConverterInput
  ZU_CONVERT_CHAR_INPUT = 4,      // ZuCharConverterInput
  ZU_CONVERT_SIMPLE_CHAR = 5      // ZuSimpleCharConverter
};

// A value or store would pass the 32-bit range of its sizes and offsets.
const uint16_t ZU_ERR_STORE_FULL = 2725;

// Output size not known.
const uint32_t ZU_UNKNOWN_BYTES = 0xFFFFFFFFu;

// ---------------------------------------------------------------- ZuDataSource

class ZuDataSource : public ZuObject {
 public:
  explicit ZuDataSource(ZuDataSourceType t) : type(t) {}
  ~ZuDataSource() override = default;

  // Releases the buffers and files the source owns.
  virtual void freeMemory() = 0;
  // Readies a newly built source (called once, after construction).
  virtual int init() = 0;
  // Rewinds: the next read starts at the first byte.
  virtual int reset() = 0;
  // Next piece by pointer; after the last piece: null, 0, more 0. The pointer
  // stays valid until the next call on the source, reset or freeMemory.
  virtual int getData(const void** data, ZUSIZE_T* length, int* more) = 0;
  // Copies bytes at the read position into the caller's buffer. The two
  // getData forms need not share a cursor: use one from reset to the end.
  virtual int getData(void* buffer, ZUSIZE_T size, ZUSIZE_T* got, int* more) = 0;
  // Readies the source for a pool; non-zero means it cannot be pooled.
  virtual int prepareToCache();

  ZuDataSourceType type;
  void* pool = nullptr;  // owner's mark: the pool that handed it out
};

// ---------------------------------------------------------------- ZuDataSink

class ZuDataSink : public ZuObject {
 public:
  ZuDataSink(ZuDataSinkType t, int direct) : directBuffer(direct), type(t) {}
  ~ZuDataSink() override = default;

  virtual void freeMemory() = 0;
  virtual int init() = 0;
  // Empties the sink for new data.
  virtual int reset() = 0;
  // Appends bytes; more 0 marks the final piece (a buffering sink completes).
  virtual int writeData(const void* data, ZUSIZE_T length, int more) = 0;
  // Hands out writable space (only when directBuffer is 1). more 0: this is
  // the last space the sink has.
  virtual int getData(void** buffer, ZUSIZE_T* size, int* more) = 0;
  // Reports what was written into the space of the last getData.
  virtual int dataWritten(ZUSIZE_T length, int more) = 0;
  virtual int prepareToCache();

  int directBuffer;  // 1: getData hands out the sink's memory; 0: use writeData
  int external = 0;  // 1: belongs to someone else; a converter never destroys it
  ZuDataSinkType type;
  void* pool = nullptr;  // owner's mark: the pool that handed it out
};

// ---------------------------------------------------------------- ZuDataConverter

class ZuDataConverter : public ZuObject {
 public:
  explicit ZuDataConverter(ZuDataConvertType t) : type(t) {}
  // Destroys the source unless keepSource, the sink unless sink->external.
  ~ZuDataConverter() override;

  // Runs until the source is exhausted or the sink has no more space; called
  // again it continues (after resetSink when the sink got new space).
  virtual int convert() = 0;
  virtual int init() = 0;
  // Restarts the whole conversion: source, sink, output space, carried state.
  virtual int reset() = 0;
  // Takes new output space from the sink.
  virtual int resetSink() = 0;
  // Sets remainingBytes where the conversion allows; the base does nothing.
  virtual void calculateSinkBytes(ZUSIZE_T sourceBytes, ZUSIZE_T sourceChars);
  // Learns the exact output size: converts the whole source into spill, sets
  // remainingBytes from what it holds and rebinds the converter to read
  // spillSource. *oldSource names what the caller must destroy afterwards.
  // The base posts error 2737 (HY000) and returns 1.
  virtual int calculateSinkBytes(ZuTmpFileSink* spill, ZuTmpFileSource* spillSource, ZuDataSource** oldSource);
  virtual int prepareToCache();

  // Binding helpers for the converters' binding resets. A previous source or
  // sink that the converter owns is destroyed when replaced by a different
  // object; the shared empty source is never destroyed whatever keepSource.
  void bindSource(ZuDataSource* s, int keep);
  void bindSink(ZuDataSink* s);
  // Destroys the owned source / sink now (if any) and clears the pointer.
  void dropSource();
  void dropSink();

  ZuDataSource* source = nullptr;
  ZuDataSink* sink = nullptr;
  uint32_t remainingBytes = ZU_UNKNOWN_BYTES;  // lowered by convert unless unknown
  int lastPiece = 0;   // owner: the data now in the source is the final piece
  int keepSource = 0;  // 1: never destroy the source
  int retained = 0;    // owner's mark: the framework neither pools nor destroys it
  uint32_t ownerData = 0;
  ZuDataConvertType type;
  void* pool = nullptr;  // owner's mark: the pool that handed it out

 protected:
  // remainingBytes less what was delivered; unknown stays unknown.
  void lowerRemaining(ZUSIZE_T bytes) {
    if (remainingBytes == ZU_UNKNOWN_BYTES) return;
    remainingBytes = bytes < remainingBytes ? remainingBytes - bytes : 0;
  }
};

// ---------------------------------------------------------------- memory kinds

// One caller- or self-owned buffer; writes past its size are cut.
class ZuMemorySink : public ZuDataSink {
 public:
  ZuMemorySink() : ZuDataSink(ZU_SINK_MEMORY, 1) {}
  ZuMemorySink(unsigned char* buf, ZUSIZE_T sz, int owns)
      : ZuDataSink(ZU_SINK_MEMORY, 1), buffer(buf), size(sz), ownsBuffer(owns) {}
  ~ZuMemorySink() override;

  void freeMemory() override;
  int init() override;
  int reset() override;
  int writeData(const void* data, ZUSIZE_T length, int more) override;
  // Always the whole buffer from its start, more 0.
  int getData(void** buf, ZUSIZE_T* sz, int* more) override;
  // Adds length to used and stores more in truncated.
  int dataWritten(ZUSIZE_T length, int more) override;

  unsigned char* buffer = nullptr;
  ZUSIZE_T size = 0;
  ZUSIZE_T used = 0;
  int ownsBuffer = 0;
  int truncated = 0;
};

class ZuMemorySource : public ZuDataSource {
 public:
  ZuMemorySource() : ZuDataSource(ZU_SOURCE_MEMORY) {}
  ZuMemorySource(const unsigned char* d, ZUSIZE_T len, int owns)
      : ZuDataSource(ZU_SOURCE_MEMORY), data(d), length(len), ownsData(owns) {}
  ~ZuMemorySource() override;

  void freeMemory() override;
  int init() override;
  int reset() override;
  // The whole data with more 0 on every call; position is not used.
  int getData(const void** d, ZUSIZE_T* len, int* more) override;
  int getData(void* buf, ZUSIZE_T sz, ZUSIZE_T* got, int* more) override;

  const unsigned char* data = nullptr;
  ZUSIZE_T length = 0;
  int ownsData = 0;  // data is a ramMalloc block freed by freeMemory
  ZUSIZE_T position = 0;
};

// The shared empty source (no data, nothing owned). Bind it with keepSource.
ZuDataSource* getEmptyDataSource();

// Chunks of chunkSize bytes. Fill either by writeData or by getData /
// dataWritten (every chunk full but the last), never both.
class ZuMultiMemorySink : public ZuDataSink {
 public:
  explicit ZuMultiMemorySink(ZUSIZE_T chunk = 1048576);
  ~ZuMultiMemorySink() override;

  void freeMemory() override;
  int init() override;
  int reset() override;
  int writeData(const void* data, ZUSIZE_T length, int more) override;
  // A fresh chunk each call, more 1.
  int getData(void** buf, ZUSIZE_T* sz, int* more) override;
  int dataWritten(ZUSIZE_T length, int more) override;
  int prepareToCache() override;

  ZUSIZE_T chunkSize;
  ZUSIZE_T chunkIndex = 0;
  ZUSIZE_T chunkOffset = 0;
  ZUSIZE_T total = 0;
  ZuArrayPVoid chunks;  // ramMalloc blocks of chunkSize bytes
};

class ZuMultiMemorySource : public ZuDataSource {
 public:
  explicit ZuMultiMemorySource(ZUSIZE_T chunk = 1048576);
  ~ZuMultiMemorySource() override;

  // Fills chunks like ZuMultiMemorySink::writeData (chunkIndex / position
  // are the fill cursor). Afterwards rewind with reset() before reading.
  int append(const void* data, ZUSIZE_T length);

  void freeMemory() override;
  int init() override;
  // Rewinds both cursors; the data and total stay.
  int reset() override;
  // Chunk by chunk (cursor chunkIndex).
  int getData(const void** d, ZUSIZE_T* len, int* more) override;
  // From the absolute position across chunks (cursor position).
  int getData(void* buf, ZUSIZE_T sz, ZUSIZE_T* got, int* more) override;
  int prepareToCache() override;

  ZUSIZE_T chunkSize;
  ZUSIZE_T chunkIndex = 0;
  ZUSIZE_T position = 0;
  ZUSIZE_T total = 0;
  ZuArrayPVoid chunks;
};

// ---------------------------------------------------------------- MemFile

// A growable in-memory file of fixed-size blocks (not a source or sink).
class MemFile : public ZuObject {
 public:
  // A block size of 0 is taken as 4096.
  explicit MemFile(ZUSIZE_T blockSize);
  ~MemFile() override;

  int initialize() { return 0; }
  int append(const void* data, ZUSIZE_T len);
  // Copies min(len, length - offset) bytes; nothing at or past the end. Returns 0.
  int read(ZUSIZE_T offset, void* buffer, ZUSIZE_T len) const;
  // Pointer to offset and the bytes to the end of its block or of the data;
  // null and 0 at or past the end. forWrite is not used. Returns 0.
  int tmpPointer(ZUSIZE_T offset, void** pointer, ZUSIZE_T* bytes, unsigned short forWrite) const;
  void clear();

  ZUSIZE_T blockSize;
  ZUSIZE_T blockIndex = 0;
  ZUSIZE_T blockOffset = 0;
  ZUSIZE_T length = 0;
  ZuArrayPVoid blocks;
};
