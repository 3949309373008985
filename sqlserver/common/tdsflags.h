// Flag words that one thread changes while others may read them or set
// bits of their own. Reads are plain loads; a change that would leave the
// word as it is is skipped (the same outcome as a read-modify-write that
// alters nothing), so the row paths, which set bits already set and clear
// bits already clear, pay no locked instruction for them.
#pragma once
#include <stdint.h>

#include <atomic>

namespace tdsw {

class AtomicFlags {
 public:
  operator uint32_t() const { return word_.load(); }
  AtomicFlags& operator|=(uint32_t bits) {
    if ((word_.load(std::memory_order_relaxed) & bits) != bits) word_.fetch_or(bits);
    return *this;
  }
  AtomicFlags& operator&=(uint32_t mask) {
    if (word_.load(std::memory_order_relaxed) & ~mask) word_.fetch_and(mask);
    return *this;
  }
  // A whole new word (the callers compute it from a read of their own): a
  // release store, as no fence ever made the read and the store one step.
  AtomicFlags& operator=(uint32_t value) {
    if (word_.load(std::memory_order_relaxed) != value) word_.store(value, std::memory_order_release);
    return *this;
  }

 private:
  std::atomic<uint32_t> word_;
};

}  // namespace tdsw
