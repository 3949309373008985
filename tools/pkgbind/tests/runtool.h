// Runs the built pkgbind as a child: its standard output and exit status.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "stubfiles.h"

extern char** environ;

namespace pkgbindtest {

struct ToolRun {
  std::string out;
  int status = -1;  // exit status, -1 when killed or still running at the limit
};

// Runs pkgbind with args (after the program name) in cwd, with extra
// environment entries, for at most ms.
inline ToolRun runTool(const std::vector<std::string>& args, const std::string& outFile, const std::string& cwd = "",
            const std::vector<std::string>& extraEnv = {}, int ms = 2000) {
  ToolRun r;
  std::vector<std::string> all{"pkgbind"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e; e++) envText.push_back(*e);
  for (const std::string& e : extraEnv) envText.push_back(e);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, PKGBIND_PATH, &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return r;
  int status = 0;
  bool ended = false;
  for (int waited = 0; waited <= ms; waited += 10) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    struct timespec t = {0, 10 * 1000 * 1000};
    nanosleep(&t, nullptr);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else if (WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
  }
  r.out = stubReadAll(outFile);
  return r;
}

}  // namespace pkgbindtest
