// Deadlines on the monotonic clock, in milliseconds; 0 means "none". One
// deadline is taken at the start of a request (the whole connect, one
// statement call, one other request) and every wait of that request polls
// for what is left of it.
#pragma once
#include <time.h>

#include <cstdint>

inline int64_t zuMonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The deadline seconds from now; 0 seconds gives none.
inline int64_t zuDeadlineAfter(uint32_t seconds) {
  return seconds ? zuMonotonicMs() + static_cast<int64_t>(seconds) * 1000 : 0;
}

inline int64_t zuDeadlineAfterMs(int64_t ms) { return ms > 0 ? zuMonotonicMs() + ms : 0; }

inline bool zuDeadlinePassed(int64_t deadline) { return deadline != 0 && zuMonotonicMs() >= deadline; }

// The poll() wait for what is left: -1 without a deadline, 0 once it has
// passed, else the milliseconds left, at least 1 (a deadline rounds up,
// never down to a zero poll while time remains).
inline int zuDeadlinePollMs(int64_t deadline) {
  if (deadline == 0) return -1;
  int64_t left = deadline - zuMonotonicMs();
  if (left <= 0) return 0;
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

// The earlier of two deadlines, where 0 (none) is later than any other.
inline int64_t zuDeadlineEarlier(int64_t a, int64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return a < b ? a : b;
}
