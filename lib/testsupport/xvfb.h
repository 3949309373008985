// A private X server for the dialog tests: Xvfb on a display it picks
// itself (-displayfd), no TCP listener, stopped by the test.
#pragma once
#include <sys/types.h>

#include <string>

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer() { stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts the server and waits (at most timeoutMs) until it names its
  // display; false (nothing left running) when it does not. The display
  // becomes DISPLAY for the test's own tools (xdotool, import) until stop().
  bool start(int timeoutMs = 5000);
  // SIGTERM, then SIGKILL after a second; waits for the process.
  void stop();
  // ":N"; empty before start.
  const std::string& display() const { return display_; }
  // The server's process; -1 before start and after stop.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  // DISPLAY as it was before start() set it.
  bool displaySet_ = false;
  bool hadDisplay_ = false;
  std::string savedDisplay_;
};
