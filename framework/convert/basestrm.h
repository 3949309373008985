// Pools of streaming objects (sinks, sources, converters) and the ICU
// converters they borrow. A connection owns one; under the THREADSAFE model
// each statement owns its own. The pools take no lock: the entry discipline
// serialises their users. Every object records the pool that handed it out
// and goes back there, whatever pool it is freed through.
#pragma once
#include "zubinconv.h"
#include "zucharstream.h"
#include "zuconvcache.h"
#include "zudatastream.h"

// Where objects of the driver's own types come from (types 4 and up). The
// defaults post error 60 and give none.
class BaseStreamHooks {
 public:
  virtual ~BaseStreamHooks() = default;
  virtual ZuDataSink* getDriverSink(ZuDataSinkType type);
  virtual ZuDataSource* getDriverSource(ZuDataSourceType type);
};

// Idle objects of one type, grown as they come back, never beyond 256.
template <typename T>
struct BasePoolList {
  T** items = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
  // False when the list is full or cannot grow: the caller destroys it.
  bool push(T* object);
  T* pop() { return count ? items[--count] : nullptr; }
  // Destroys what is pooled and the list itself.
  void destroyAll();
};

class BaseStreamPools {
 public:
  static const uint32_t StreamTypes = 5;
  static const uint32_t ConvertTypes = 6;
  static const uint32_t MaxPooled = 256;
  // Multi-memory objects grow by this; temporary-file ones buffer this much.
  static const ZUSIZE_T MultiMemoryChunk = 1048576;
  static const ZUSIZE_T TmpFileBuffer = 65536;

  explicit BaseStreamPools(BaseStreamHooks* hooks);
  ~BaseStreamPools();
  BaseStreamPools(const BaseStreamPools&) = delete;
  BaseStreamPools& operator=(const BaseStreamPools&) = delete;

  ZuDataSink* getSink(ZuDataSinkType type);
  void freeSink(ZuDataSink* sink, ZuDataSinkType type);
  ZuMemorySink* getMemorySink(void* buffer, ZUSIZE_T size);
  ZuDataSource* getSource(ZuDataSourceType type);
  void freeSource(ZuDataSource* source, ZuDataSourceType type);
  ZuMemorySource* getMemorySource(const void* data, ZUSIZE_T length);
  ZuDataConverter* getDataConverter(ZuDataConvertType type);
  // A converter bound to source and sink; null (the two stay the caller's)
  // when it cannot be had or bound.
  ZuBinaryConverter* getBinaryConverter(ZuDataSource* source, ZuDataSink* sink, BinaryType type, int terminate);
  ZuCharConverter* getCharConverter(ZuDataSource* source, ZuDataSink* sink, int32_t sourceCodePage,
                                    int32_t targetCodePage, int terminate);
  // Releases its source (unless kept) and sink (unless the column keeps it)
  // and pools or destroys the converter (unless the driver keeps it).
  void freeConverter(ZuDataConverter* converter, ZuDataConvertType type);

  // Substitution mode of character converters handed out from now on
  // (REPORTCODEPAGECONVERSIONERRORS); the cache follows it.
  void setReportMode(int32_t mode);

  ZuICUHandleCache cache;
  int32_t reportMode = 0;
  BaseStreamHooks* hooks;
  BasePoolList<ZuDataSink> sinks[StreamTypes];
  BasePoolList<ZuDataSource> sources[StreamTypes];
  BasePoolList<ZuDataConverter> converters[ConvertTypes];

 private:
  // The pool an object came from, this one when it records none.
  BaseStreamPools* home(void* recorded) { return recorded ? static_cast<BaseStreamPools*>(recorded) : this; }
  void bindToCache(ZuDataConverter* converter);
};
