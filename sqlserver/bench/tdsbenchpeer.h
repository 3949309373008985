// The TDS peer program in a process of its own for the benchmarks: started
// with the options given and a port file, stopped at the end of scope.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

struct PeerProcess {
  pid_t pid = -1;
  int port = 0;
  explicit PeerProcess(const std::vector<std::string>& options) {
    char dir[] = "/tmp/tdsbenchXXXXXX";
    if (!mkdtemp(dir)) abort();
    std::string portFile = std::string(dir) + "/port";
    std::vector<const char*> argv{TDSPEER_PATH};
    for (const std::string& o : options) argv.push_back(o.c_str());
    for (const char* a : {"--port-file", portFile.c_str(), "--quiet"}) argv.push_back(a);
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0) abort();
    for (int i = 0; i < 500 && !port; ++i) {
      usleep(10000);
      std::ifstream(portFile) >> port;
    }
    unlink(portFile.c_str());
    rmdir(dir);
    if (!port) abort();
  }
  ~PeerProcess() {
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
};
