/*
 * Runs an Xvfb child process and points this process's DISPLAY at it until it is stopped. start()
 * spawns the server with the write end of a pipe, reads the display number from the other end
 * against a deadline, and only then changes the environment. stop() ends the child and puts the
 * old DISPLAY back; start() calls it first, and again when no number arrives.
 */
#include "xvfb.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace {
long long nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// Waits for pid for at most ms; true when it was reaped.
bool reap(pid_t pid, int ms) {
  long long end = nowMs() + ms;
  for (;;) {
    pid_t r = waitpid(pid, nullptr, WNOHANG);
    // An error other than EINTR, such as ECHILD, also counts as reaped: there is no child left to
    // wait for.
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (nowMs() >= end) return false;
    usleep(10000);
  }
}
}  // namespace

bool XvfbServer::start(int timeoutMs) {
  stop();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  // The server writes its display number on the write end, which it must
  // inherit: a copy without close-on-exec, above the standard descriptors.
  int childFd = fcntl(fds[1], F_DUPFD, 3);
  if (childFd < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  std::string fdText = std::to_string(childFd);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"Xvfb",    "-displayfd", fdText.c_str(), "-nolisten", "tcp", "-screen", "0",
                        "1024x768x24", "-nocursor", nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With both write ends closed here, the server's exit shows as end of file on the read end;
  // otherwise the poll below would wait out the whole timeout.
  close(childFd);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  pid_ = pid;
  std::string number;
  long long end = nowMs() + timeoutMs;
  for (;;) {
    long long left = end - nowMs();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char c;
    ssize_t got = read(fds[0], &c, 1);
    if (got <= 0) break;  // the server ended without a display
    if (c == '\n') {
      if (!number.empty()) display_ = ":" + number;
      break;
    }
    // The size is checked before the append, so seven digits pass and an eighth ends the loop with
    // display_ still empty. "99" and a newline give ":99".
    if (c < '0' || c > '9' || number.size() > 6) break;
    number += c;
  }
  close(fds[0]);
  if (display_.empty()) {
    stop();
    return false;
  }
  // The caller's DISPLAY comes back at stop().
  if (!displaySet_) {
    // An unset DISPLAY is kept apart from an empty one, so that stop() can unset it again.
    const char* before = getenv("DISPLAY");
    hadDisplay_ = before != nullptr;
    savedDisplay_ = before ? before : "";
    displaySet_ = true;
  }
  setenv("DISPLAY", display_.c_str(), 1);
  return true;
}

void XvfbServer::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!reap(pid_, 1000)) {
      kill(pid_, SIGKILL);
      reap(pid_, 1000);
    }
  }
  pid_ = -1;
  display_.clear();
  if (displaySet_) {
    if (hadDisplay_)
      setenv("DISPLAY", savedDisplay_.c_str(), 1);
    else
      unsetenv("DISPLAY");
    displaySet_ = false;
  }
}
