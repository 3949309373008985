/*
 * Hands out and takes back sinks, sources and converters through per-type lists of idle objects,
 * and runs a connection's code page conversions. A get call pops an idle object or makes one, and
 * records this pool in it. The matching free call follows that record home and either pools the
 * object or deletes it. Freeing a converter also releases its source and sink, so it is the usual
 * end of a streaming chain. Character converters borrow ICU handles from the pool's cache, which
 * the connection's UTF-16 helpers share under a lock when the model is THREADSAFE.
 */
#include "basestrm.h"


#include <new>

#include "baseconn.h"
#include "baseerr.h"
#include "zucharconv.h"
#include "zumemory.h"
#include "zutmpstream.h"

// Capacity runs 4, 8, 16 and so on up to MaxPooled. items and capacity change only once the larger
// block exists, so a failed growth leaves the list as it was. On false the object still belongs to
// the caller.
template <typename T>
bool BasePoolList<T>::push(T* object) {
  if (count == capacity) {
    if (capacity >= BaseStreamPools::MaxPooled) return false;
    uint32_t grown = capacity ? capacity * 2 : 4;
    if (grown > BaseStreamPools::MaxPooled) grown = BaseStreamPools::MaxPooled;
    auto* more = static_cast<T**>(ramRealloc(items, sizeof(T*) * grown));
    if (!more) return false;
    items = more;
    capacity = grown;
  }
  items[count++] = object;
  return true;
}

// Popping brings count down to 0 before the array goes, so the list is left empty and can be
// pushed to again.
template <typename T>
void BasePoolList<T>::destroyAll() {
  while (T* object = pop()) delete object;
  ramFree(items);
  items = nullptr;
  capacity = 0;
}

ZuDataSink* BaseStreamHooks::getDriverSink(ZuDataSinkType) {
  addOdbcError(BASE_ERR_GENERAL);
  return nullptr;
}

ZuDataSource* BaseStreamHooks::getDriverSource(ZuDataSourceType) {
  addOdbcError(BASE_ERR_GENERAL);
  return nullptr;
}

// The cache starts empty of any converter's use; hooks may be null, which getSink and getSource
// allow for.
BaseStreamPools::BaseStreamPools(BaseStreamHooks* h) : cache(), hooks(h) { cache.initialize(ZuICUHandleCache::MaxEntries); }

// Converters go before the cache is cleared because character converters hold a pointer to it.
// Only idle objects are destroyed here, so those handed out have to be back first: their pool
// field points at this object.
BaseStreamPools::~BaseStreamPools() {
  for (auto& l : converters) l.destroyAll();
  for (auto& l : sinks) l.destroyAll();
  for (auto& l : sources) l.destroyAll();
  cache.clearCache();
}

// Idle converters pick the new mode up in bindToCache when they are next handed out; those already
// in use keep the old one.
void BaseStreamPools::setReportMode(int32_t mode) {
  reportMode = mode;
  cache.setMode(mode);
}

namespace {

// Turns a failed allocation or a nonzero init() into null, so the get methods have one result to
// test. The memory error is posted here for a null object only; an object whose init() fails is
// deleted.
template <typename T>
T* initialised(T* object) {
  if (!object) {
    ramAddMemoryError();
    return nullptr;
  }
  if (object->init()) {
    delete object;
    return nullptr;
  }
  return object;
}

}  // namespace

// Types from StreamTypes up have no list and are made anew each time. Driver types come from the
// hooks; without hooks a temporary BaseStreamHooks posts the error and gives null.
ZuDataSink* BaseStreamPools::getSink(ZuDataSinkType type) {
  ZuDataSink* sink = type < StreamTypes ? sinks[type].pop() : nullptr;
  if (!sink) {
    switch (type) {
      case ZU_SINK_MEMORY:
        sink = initialised(new ZuMemorySink());
        break;
      case ZU_SINK_MULTI_MEMORY:
        sink = initialised(new ZuMultiMemorySink(MultiMemoryChunk));
        break;
      case ZU_SINK_TMPFILE:
        sink = initialised(new ZuTmpFileSink(TmpFileBuffer));
        break;
      default:
        sink = hooks ? hooks->getDriverSink(type) : BaseStreamHooks().getDriverSink(type);
        break;
    }
  }
  if (sink) sink->pool = this;
  return sink;
}

// A sink from another pool is passed on to that pool, which finds itself as the owner, so the
// forwarding goes one step. The count is tested before prepareToCache() to spare that work when
// the list is full. If preparing or pushing fails, the sink is deleted.
void BaseStreamPools::freeSink(ZuDataSink* sink, ZuDataSinkType type) {
  if (!sink) return;
  BaseStreamPools* owner = home(sink->pool);
  if (owner != this) return owner->freeSink(sink, type);
  if (type < StreamTypes && sinks[type].count < MaxPooled && sink->prepareToCache() == 0 && sinks[type].push(sink))
    return;
  delete sink;
}

// Wraps the caller's buffer without taking it over: ownsBuffer is 0 on both paths. It pops the
// list itself instead of calling getSink, so that a new sink can be constructed around the buffer
// directly.
ZuMemorySink* BaseStreamPools::getMemorySink(void* buffer, ZUSIZE_T size) {
  auto* sink = static_cast<ZuMemorySink*>(sinks[ZU_SINK_MEMORY].pop());
  if (sink) {
    // Has to come before the fields are overwritten, while buffer and ownsBuffer still describe
    // the previous memory.
    sink->freeMemory();  // a buffer it owned from its last use
    sink->buffer = static_cast<unsigned char*>(buffer);
    sink->size = size;
    sink->used = 0;
    sink->ownsBuffer = 0;
    sink->truncated = 0;
  } else {
    sink = initialised(new ZuMemorySink(static_cast<unsigned char*>(buffer), size, 0));
  }
  if (sink) sink->pool = this;
  return sink;
}

// Works as getSink does, with the source lists and getDriverSource for the driver's types.
ZuDataSource* BaseStreamPools::getSource(ZuDataSourceType type) {
  ZuDataSource* source = type < StreamTypes ? sources[type].pop() : nullptr;
  if (!source) {
    switch (type) {
      case ZU_SOURCE_MEMORY:
        source = initialised(new ZuMemorySource());
        break;
      case ZU_SOURCE_MULTI_MEMORY:
        source = initialised(new ZuMultiMemorySource(MultiMemoryChunk));
        break;
      case ZU_SOURCE_TMPFILE:
        source = initialised(new ZuTmpFileSource(TmpFileBuffer));
        break;
      default:
        source = hooks ? hooks->getDriverSource(type) : BaseStreamHooks().getDriverSource(type);
        break;
    }
  }
  if (source) source->pool = this;
  return source;
}

// The same rules as freeSink: home pool first, then the idle list, and deletion when the list
// refuses it.
void BaseStreamPools::freeSource(ZuDataSource* source, ZuDataSourceType type) {
  if (!source) return;
  BaseStreamPools* owner = home(source->pool);
  if (owner != this) return owner->freeSource(source, type);
  if (type < StreamTypes && sources[type].count < MaxPooled && source->prepareToCache() == 0 &&
      sources[type].push(source))
    return;
  delete source;
}

// The data is read in place and stays the caller's, so it must outlive the use of the source. A
// reused source also goes back to position 0.
ZuMemorySource* BaseStreamPools::getMemorySource(const void* data, ZUSIZE_T length) {
  auto* source = static_cast<ZuMemorySource*>(sources[ZU_SOURCE_MEMORY].pop());
  if (source) {
    source->freeMemory();  // data it owned from its last use
    source->data = static_cast<const unsigned char*>(data);
    source->length = length;
    source->ownsData = 0;
    source->position = 0;
  } else {
    source = initialised(new ZuMemorySource(static_cast<const unsigned char*>(data), length, 0));
  }
  if (source) source->pool = this;
  return source;
}

// Both character stream types take the cache and the substitution mode, the simple one takes the
// cache alone, and binary converters need neither.
void BaseStreamPools::bindToCache(ZuDataConverter* converter) {
  switch (converter->type) {
    case ZU_CONVERT_CHAR:
    case ZU_CONVERT_CHAR_INPUT: {
      auto* c = static_cast<ZuCharStreamConverter*>(converter);
      c->handleCache = &cache;
      c->substitution.mode = reportMode;
      break;
    }
    case ZU_CONVERT_SIMPLE_CHAR:
      static_cast<ZuSimpleCharConverter*>(converter)->handleCache = &cache;
      break;
    default:
      break;
  }
}

// Gives a converter without source or sink bound by this call; getBinaryConverter and
// getCharConverter add them through reset().
ZuDataConverter* BaseStreamPools::getDataConverter(ZuDataConvertType type) {
  ZuDataConverter* converter = type < ConvertTypes ? converters[type].pop() : nullptr;
  if (!converter) {
    switch (type) {
      case ZU_CONVERT_BINARY:
        converter = new ZuBinaryConverter();
        break;
      case ZU_CONVERT_CHAR:
        converter = new ZuCharConverter();
        break;
      case ZU_CONVERT_BINARY_INPUT:
        converter = new ZuBinaryConverterInput();
        break;
      case ZU_CONVERT_CHAR_INPUT:
        converter = new ZuCharConverterInput();
        break;
      case ZU_CONVERT_SIMPLE_CHAR:
        converter = new ZuSimpleCharConverter();
        break;
      default:
        addOdbcError(BASE_ERR_GENERAL);
        return nullptr;
    }
    // The cache is set before init() runs, so init() already finds it in place. The null test is
    // needed because initialised() handles a failed allocation only afterwards.
    if (converter) bindToCache(converter);
    converter = initialised(converter);
  } else {
    // The mode may have changed since it was pooled.
    bindToCache(converter);
  }
  if (converter) {
    converter->pool = this;
    // Nothing of the value it converted last comes with it.
    converter->remainingBytes = ZU_UNKNOWN_BYTES;
  }
  return converter;
}

namespace {

// A converter whose binding failed forgets the caller's source and sink
// before it goes.
void discardUnbound(ZuDataConverter* converter) {
  // With both pointers cleared the destructor cannot reach them, and the caller remains the one to
  // free source and sink.
  converter->source = nullptr;
  converter->sink = nullptr;
  delete converter;
}

}  // namespace

ZuBinaryConverter* BaseStreamPools::getBinaryConverter(ZuDataSource* source, ZuDataSink* sink, BinaryType type,
                                                       int terminate) {
  auto* converter = static_cast<ZuBinaryConverter*>(getDataConverter(ZU_CONVERT_BINARY));
  // A nonzero reset() means the binding failed; the converter is then deleted, not pooled, in an
  // unknown state.
  if (converter && converter->reset(source, sink, type, terminate)) {
    discardUnbound(converter);
    return nullptr;
  }
  return converter;
}

ZuCharConverter* BaseStreamPools::getCharConverter(ZuDataSource* source, ZuDataSink* sink, int32_t sourceCodePage,
                                                   int32_t targetCodePage, int terminate) {
  auto* converter = static_cast<ZuCharConverter*>(getDataConverter(ZU_CONVERT_CHAR));
  if (converter && converter->reset(source, sink, sourceCodePage, targetCodePage, terminate)) {
    discardUnbound(converter);
    return nullptr;
  }
  return converter;
}

// The order matters: source and sink are released even when the converter itself is retained, so a
// retained one comes out unbound. Each of the two is freed by its own type and returns to its own
// pool, which may differ from the converter's.
void BaseStreamPools::freeConverter(ZuDataConverter* converter, ZuDataConvertType type) {
  if (!converter) return;
  BaseStreamPools* owner = home(converter->pool);
  if (owner != this) return owner->freeConverter(converter, type);
  // The pointer is cleared even for a source that is kept, so a pooled converter never holds on to
  // one from an earlier value.
  if (ZuDataSource* source = converter->source) {
    converter->source = nullptr;
    if (!converter->keepSource) freeSource(source, source->type);
  }
  if (ZuDataSink* sink = converter->sink) {
    converter->sink = nullptr;
    if (!sink->external) freeSink(sink, sink->type);
  }
  if (converter->retained) return;
  if (type < ConvertTypes && converters[type].count < MaxPooled && converter->prepareToCache() == 0 &&
      converters[type].push(converter))
    return;
  delete converter;
}

// ---- the connection's side ----

namespace {
// The connection's cache is shared only under THREADSAFE; the other models
// serialise its users already.
class CacheGuard {
 public:
  // A null lock_ means no locking, and the destructor tests the same pointer, so lock and unlock
  // stay paired even if threadingModel changes in between.
  explicit CacheGuard(BaseConnection* c) : lock_(c->threadingModel == BASE_THREADSAFE ? &c->cacheLock : nullptr) {
    if (lock_) lock_->lock();
  }
  ~CacheGuard() {
    if (lock_) lock_->unlock();
  }
  CacheGuard(const CacheGuard&) = delete;
  CacheGuard& operator=(const CacheGuard&) = delete;

 private:
  std::mutex* lock_;
};
}  // namespace

// Made on first use and then kept. The member is set only after initialize() succeeded, so a
// failed attempt is repeated by the next call. Mode and fallback mapping are read at creation;
// later calls return the converter as it is.
CharacterConverter* BaseConnection::getCharacterConverter() {
  if (characterConverter) return characterConverter;
  auto* cc = new (std::nothrow) CharacterConverter;
  if (!cc) {
    ramAddMemoryError();
    return nullptr;
  }
  if (cc->initialize(31)) {
    delete cc;
    return nullptr;
  }
  cc->substitution.mode = reportCodepageConversionErrors;
  cc->setEnableFallbackMapping(enableFallbackMapping);
  characterConverter = cc;
  return cc;
}

int BaseConnection::convertFromUTF16(const unsigned short* text, int64_t length, int32_t targetCodePage,
                                     unsigned char** out, uint32_t* outLength, uint32_t bytesPerChar,
                                     uint32_t terminatorSize) {
  // Held for the whole conversion, since the cache itself takes no lock.
  CacheGuard guard(this);
  return baseConvertFromUTF16(&pools.cache, text, length, targetCodePage, out, outLength, bytesPerChar,
                              terminatorSize);
}

namespace {

// The encoding of the connection's 8-bit application strings: its code
// page, its terminator, and bytes a character may take in it.
void applicationEncoding(const BaseConnection* c, int32_t* codePage, uint32_t* terminator, uint32_t* maxBytes) {
  // A maximum of zero or less counts as 1. With appCodePageMaxBytes 1, the three branches below
  // give maxBytes 2, 3 and 1; with 4 they all give 4.
  uint32_t appMax = c->appCodePageMaxBytes > 0 ? static_cast<uint32_t>(c->appCodePageMaxBytes) : 1;
  if (c->appUnicodeType == 2) {
    *codePage = 1014;
    *terminator = 2;
    *maxBytes = appMax > 2 ? appMax : 2;
  } else if (c->appUnicodeType == 3) {
    *codePage = 106;
    *terminator = 1;
    // A UTF-16 unit can take 3 UTF-8 bytes whatever the application page.
    *maxBytes = appMax > 3 ? appMax : 3;
  } else {
    *codePage = c->appCodePage;
    *terminator = c->appCodePageMinBytes > 0 ? static_cast<uint32_t>(c->appCodePageMinBytes) : 1;
    *maxBytes = appMax;
  }
}

}  // namespace

// Takes no CacheGuard of its own: the overload it calls does, and locking the same std::mutex
// twice on one thread is not allowed.
int BaseConnection::convertFromUTF16(const unsigned short* text, int64_t length, unsigned char** out,
                                     uint32_t* outLength) {
  int32_t cp;
  uint32_t terminator, maxBytes;
  applicationEncoding(this, &cp, &terminator, &maxBytes);
  return convertFromUTF16(text, length, cp, out, outLength, maxBytes, terminator);
}

int BaseConnection::convertToUTF16(int32_t sourceCodePage, const unsigned char* text, int64_t length,
                                   unsigned short** out, uint32_t* outLength) {
  CacheGuard guard(this);
  return baseConvertToUTF16(&pools.cache, sourceCodePage, text, length, out, outLength);
}

// Only the code page matters in this direction; the other two values are fetched because
// applicationEncoding sets all three.
int BaseConnection::convertToUTF16(const unsigned char* text, int64_t length, unsigned short** out,
                                   uint32_t* outLength) {
  int32_t cp;
  uint32_t terminator, maxBytes;
  applicationEncoding(this, &cp, &terminator, &maxBytes);
  return convertToUTF16(cp, text, length, out, outLength);
}

int BaseConnection::applyCodePage(InternalType sourceType, const char* source, int64_t sourceLength,
                                  InternalType targetType, char** target, int64_t* targetLength, uint32_t offset,
                                  const zuUnicodeInfo& info, int toDriver, int unitsNotBytes, int swap) {
  // Without a converter the call returns 1 and leaves target and targetLength untouched.
  CharacterConverter* cc = getCharacterConverter();
  if (!cc) return 1;
  // The leading :: is needed to reach the free function, which the member of the same name hides.
  return ::applyCodePage(sourceType, source, sourceLength, targetType, target, targetLength, offset, info, toDriver,
                         unitsNotBytes, swap, cc, appCodePage);
}

int BaseConnection::applyCodePage(InternalType sourceType, const char* source, int64_t sourceLength,
                                  InternalType targetType, char** target, int64_t* targetLength,
                                  const zuUnicodeInfo& info, int toDriver, int unitsNotBytes, int swap) {
  CharacterConverter* cc = getCharacterConverter();
  if (!cc) return 1;
  return ::applyCodePage(sourceType, source, sourceLength, targetType, target, targetLength, info, toDriver,
                         unitsNotBytes, swap, cc, appCodePage);
}
