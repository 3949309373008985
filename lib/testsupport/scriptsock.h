// A socket without a peer: each readPipe takes the next scripted step (bytes,
// or a result such as the short wait's -3), at most `piece` bytes at a time
// when piece is set; writes are collected, and so is the length each read
// asked for.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "zusock.h"

class ScriptSock : public ZuSock {
 public:
  struct Step {
    std::string bytes;
    int result;
    size_t at = 0;  // bytes already read
  };
  void give(const std::string& bytes) { steps.push_back({bytes, ZU_NET_OK}); }
  void fail(int result) { steps.push_back({std::string(), result}); }

  int openPipe(const unsigned char*) override { return 0; }
  int closePipe() override { return 0; }
  void reset() override {}
  int writePipe(const unsigned char* data, uint32_t length, int) override {
    written.append(reinterpret_cast<const char*>(data), length);
    writes++;
    return ZU_NET_OK;
  }
  int readPipe(unsigned char* buffer, uint32_t length, uint32_t* received, int shortWait) override {
    *received = 0;
    reads++;
    asked.push_back(length);
    if (steps.empty()) return ZU_NET_LOST;
    Step& s = steps.front();
    if (s.result != ZU_NET_OK) {
      int r = s.result;
      steps.pop_front();
      return r;
    }
    size_t left = s.bytes.size() - s.at;
    uint32_t n = left < length ? static_cast<uint32_t>(left) : length;
    if (piece && n > piece) n = piece;
    s.bytes.copy(reinterpret_cast<char*>(buffer), n, s.at);
    s.at += n;
    if (s.at == s.bytes.size()) steps.pop_front();
    *received = n;
    return ZU_NET_OK;
  }

  std::deque<Step> steps;
  uint32_t piece = 0;
  std::string written;
  int writes = 0;
  int reads = 0;
  std::vector<uint32_t> asked;
};
