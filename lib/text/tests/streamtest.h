// Sources and sinks for the tests (and benchmarks) of the streaming
// converters and spill files. Needs no test framework.
#pragma once
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zudatastream.h"
#include "zumemory.h"
#include "zutmpstream.h"

namespace streamtest {

// Hands out spaces of a fixed size (the last one after `spaces` spaces, never
// when spaces < 0) and records every piece it is given.
class RecordingSink : public ZuDataSink {
 public:
  RecordingSink(int direct, ZUSIZE_T space, int spaces = -1)
      : ZuDataSink(ZU_SINK_DRIVER, direct), space_(space), spaces_(spaces) {
    external = 1;
  }
  void freeMemory() override {}
  int init() override { return 0; }
  int reset() override {
    pieces.clear();
    given_ = 0;
    return 0;
  }
  int writeData(const void* data, ZUSIZE_T length, int more) override {
    if (failNext) return 1;
    pieces.push_back({std::string(static_cast<const char*>(data), data ? length : 0), more});
    return 0;
  }
  int getData(void** buffer, ZUSIZE_T* size, int* more) override {
    buffers_.emplace_back(space_ + 1, '\xEE');
    *buffer = &buffers_.back()[0];
    *size = space_;
    given_++;
    *more = spaces_ < 0 || given_ < spaces_ ? 1 : 0;
    return 0;
  }
  int dataWritten(ZUSIZE_T length, int more) override {
    if (failNext) return 1;
    pieces.push_back({buffers_.back().substr(0, length), more});
    return 0;
  }
  std::string all() const {
    std::string s;
    for (const Piece& p : pieces) s += p.bytes;
    return s;
  }
  // The byte i after the last piece of the last space (a terminator).
  char after(ZUSIZE_T i) const { return buffers_.back()[pieces.back().bytes.size() + i]; }

  struct Piece {
    std::string bytes;
    int more;
  };
  std::vector<Piece> pieces;
  bool failNext = false;  // writeData and dataWritten fail

 private:
  ZUSIZE_T space_;
  int spaces_;
  int given_ = 0;
  std::vector<std::string> buffers_;
};

// Hands out a text by pointer in pieces of the given sizes (cycled), or by
// buffer from a cursor of its own. Each piece is a fresh copy, so that a
// converter must not keep a pointer from an earlier piece.
class PieceSource : public ZuDataSource {
 public:
  PieceSource(std::string data, std::vector<size_t> sizes)
      : ZuDataSource(ZU_SOURCE_DRIVER), own_(std::move(data)), data_(&own_), sizes_(std::move(sizes)) {}
  // The pieces in order.
  explicit PieceSource(const std::vector<std::string>& pieces) : PieceSource(joined(pieces), sizesOf(pieces)) {}
  // Pieces of `piece` bytes that point into data itself, which must outlive
  // the source: no copies, for benchmarks.
  static PieceSource* borrowing(const std::string& data, size_t piece) { return new PieceSource(&data, piece); }
  PieceSource(const PieceSource&) = delete;
  PieceSource& operator=(const PieceSource&) = delete;

  void freeMemory() override {}
  int init() override { return reset(); }
  int reset() override {
    pos_ = 0;
    next_ = 0;
    return 0;
  }
  int getData(const void** data, ZUSIZE_T* length, int* more) override {
    const size_t want = sizes_.empty() ? data_->size() : sizes_[next_++ % sizes_.size()];
    const size_t n = std::min(want, data_->size() - pos_);
    const char* at = data_->data() + pos_;
    if (copies_) {
      piece_.assign(at, n);
      at = piece_.data();
    }
    *data = n ? at : nullptr;
    *length = static_cast<ZUSIZE_T>(n);
    pos_ += n;
    *more = pos_ < data_->size() ? 1 : 0;
    return 0;
  }
  int getData(void* buffer, ZUSIZE_T size, ZUSIZE_T* got, int* more) override {
    size_t n = std::min<size_t>(size, data_->size() - pos_);
    memcpy(buffer, data_->data() + pos_, n);
    pos_ += n;
    *got = static_cast<ZUSIZE_T>(n);
    *more = pos_ < data_->size() ? 1 : 0;
    return 0;
  }

 private:
  PieceSource(const std::string* data, size_t piece)
      : ZuDataSource(ZU_SOURCE_DRIVER), data_(data), sizes_{piece}, copies_(false) {}
  static std::string joined(const std::vector<std::string>& pieces) {
    std::string s;
    for (const std::string& p : pieces) s += p;
    return s;
  }
  static std::vector<size_t> sizesOf(const std::vector<std::string>& pieces) {
    std::vector<size_t> sizes;
    for (const std::string& p : pieces) sizes.push_back(p.size());
    return sizes;
  }

  std::string own_;
  const std::string* data_;
  std::vector<size_t> sizes_;
  bool copies_ = true;
  std::string piece_;
  size_t pos_ = 0;
  size_t next_ = 0;
};

// A source owning a copy of the data.
inline ZuMemorySource* memorySource(const std::string& data) {
  auto* copy = static_cast<unsigned char*>(ramMalloc(data.size() + 1));
  memcpy(copy, data.data(), data.size());
  return new ZuMemorySource(copy, static_cast<ZUSIZE_T>(data.size()), 1);
}

// Puts each piece into the source and converts it, the way parameter data
// arrives; lastPiece marks the last one when markLast. 1 on the first failure.
template <class InputConverter>
int feed(InputConverter& in, ZuMemorySource& source, const std::vector<std::string>& pieces, bool markLast = true) {
  for (size_t i = 0; i < pieces.size(); i++) {
    source.data = reinterpret_cast<const unsigned char*>(pieces[i].data());
    source.length = static_cast<ZUSIZE_T>(pieces[i].size());
    if (in.resetSource()) return 1;
    in.lastPiece = markLast && i + 1 == pieces.size();
    if (in.convert()) return 1;
  }
  return 0;
}

// What a multi-memory sink filled by getData / dataWritten holds: its chunks
// read back to back, the way a reader of the sink takes them.
inline std::string chunksOf(const ZuMultiMemorySink& sink) {
  std::string s;
  for (ZUSIZE_T i = 0; s.size() < sink.total && i < sink.chunks.count; i++)
    s.append(static_cast<const char*>(sink.chunks.blockAt(i)),
             std::min<size_t>(sink.chunkSize, sink.total - s.size()));
  return s;
}

// What a temporary-file sink holds, read back through its source.
inline std::string contentsOf(ZuTmpFileSink& sink) {
  ZuTmpFileSource source(sink.bufferSize);
  std::string s;
  if (sink.getDataSource(&source)) return "<no data source>";
  for (int guard = 0; guard < 100000; guard++) {
    const void* p = nullptr;
    ZUSIZE_T n = 0;
    int more = 0;
    if (source.getData(&p, &n, &more) || !p) break;
    s.append(static_cast<const char*>(p), n);
    if (!more) break;
  }
  source.freeMemory();
  return s;
}

// The library's temporary files ("zu..." names) now in dir, as full paths.
inline std::vector<std::string> tmpFilesIn(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.rfind("zu", 0) == 0) out.push_back(dir + "/" + n);
  }
  closedir(d);
  return out;
}

}  // namespace streamtest
