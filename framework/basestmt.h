// The statement as far as its streaming objects and conversions need it;
// the rest of the record comes with the statement's lifecycle.
#pragma once
#include "baseconn.h"
#include "basecpconv.h"
#include "basestrm.h"

class BaseStatement : public ZuNode {
 public:
  explicit BaseStatement(BaseConnection* connection);
  ~BaseStatement() override = default;

  // The statement's own pools (what THREADSAFE callers use).
  ZuDataSink* getSink2(ZuDataSinkType type) { return pools.getSink(type); }
  void freeSink2(ZuDataSink* sink, ZuDataSinkType type) { pools.freeSink(sink, type); }
  ZuMemorySink* getMemorySink2(void* buffer, ZUSIZE_T size) { return pools.getMemorySink(buffer, size); }
  ZuDataSource* getSource2(ZuDataSourceType type) { return pools.getSource(type); }
  void freeSource2(ZuDataSource* source, ZuDataSourceType type) { pools.freeSource(source, type); }
  ZuMemorySource* getMemorySource2(const void* data, ZUSIZE_T length) { return pools.getMemorySource(data, length); }
  ZuDataConverter* getDataConverter2(ZuDataConvertType type) { return pools.getDataConverter(type); }
  void freeConverter2(ZuDataConverter* converter, ZuDataConvertType type) { pools.freeConverter(converter, type); }
  // From the connection's pools unless its model is THREADSAFE.
  ZuBinaryConverter* getBinaryConverter2(ZuDataSource* source, ZuDataSink* sink, BinaryType type, int terminate) {
    return streamPools().getBinaryConverter(source, sink, type, terminate);
  }
  ZuCharConverter* getCharConverter2(ZuDataSource* source, ZuDataSink* sink, int32_t sourceCodePage,
                                     int32_t targetCodePage, int terminate) {
    return streamPools().getCharConverter(source, sink, sourceCodePage, targetCodePage, terminate);
  }
  // The pools a caller of this statement uses: the connection's while its
  // model serialises the connection, else the statement's own.
  BaseStreamPools& streamPools() {
    return connection->threadingModel != BASE_THREADSAFE ? connection->pools : pools;
  }

  // convertData with the cache of streamPools().
  int convertData(int32_t sourceCodePage, const void* source, uint32_t sourceLength, int32_t targetCodePage,
                  void* target, uint32_t targetSize, int countAll, uint32_t* written, int* truncated) {
    return ::convertData(sourceCodePage, source, sourceLength, targetCodePage, target, targetSize, countAll, written,
                         truncated, &streamPools().cache);
  }
  int convertData(int32_t sourceCodePage, const void* source, uint32_t sourceLength, int32_t targetCodePage,
                  void* target, uint32_t targetSize, uint32_t* written, int* truncated) {
    return ::convertData(sourceCodePage, source, sourceLength, targetCodePage, target, targetSize, written, truncated,
                         &streamPools().cache);
  }

  BaseConnection* connection;
  BaseStreamPools pools;
};
