// A socket without a peer for the protocol targets: reads hand out the
// input in pieces of a chosen size; writes go nowhere.
#pragma once
#include <cstring>
#include <string>

#include "zusock.h"

class MemorySock : public ZuSock {
 public:
  MemorySock(const std::string& bytes, uint32_t piece) : data_(bytes), piece_(piece) {}
  int openPipe(const unsigned char*) override { return 0; }
  int closePipe() override { return 0; }
  void reset() override {}
  int writePipe(const unsigned char*, uint32_t, int) override { return ZU_NET_OK; }
  // Past the end: one short wait when asked for, then a lost connection.
  int readPipe(unsigned char* buffer, uint32_t length, uint32_t* received, int shortWait) override {
    *received = 0;
    if (at_ >= data_.size()) return shortWait && !waited_++ ? ZU_NET_SHORTWAIT : ZU_NET_LOST;
    uint32_t n = static_cast<uint32_t>(data_.size() - at_);
    if (n > length) n = length;
    if (n > piece_) n = piece_;
    memcpy(buffer, data_.data() + at_, n);
    at_ += n;
    *received = n;
    return ZU_NET_OK;
  }

 private:
  std::string data_;
  size_t at_ = 0;
  uint32_t piece_;
  int waited_ = 0;
};
