// Runs unixODBC's isql or iusql (or another program) for tests that load a
// driver module through the manager. The programs are not built with the
// sanitizers: their runtime (asanRuntime, empty when the build has none) is
// preloaded for the module, and the manager's own leaks are not ours to
// report. Input comes from a file, standard output and error go to output
// (when given). Returns the wait status, -1 when the program did not run.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace zutest {

inline int runIsql(const std::vector<const char*>& args, const std::vector<std::string>& extraEnv, const char* output,
                   const char* program, const char* input, const char* asanRuntime) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++)
    if (strncmp(*e, "LD_PRELOAD=", 11) != 0 && strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.push_back(*e);
  if (asanRuntime && *asanRuntime) env.push_back(std::string("LD_PRELOAD=") + asanRuntime);
  // The caller's ASAN_OPTIONS, when given, stands in for the default.
  bool ownAsanOptions = false;
  for (const std::string& e : extraEnv)
    if (e.compare(0, 13, "ASAN_OPTIONS=") == 0) ownAsanOptions = true;
  if (!ownAsanOptions) env.push_back("ASAN_OPTIONS=detect_leaks=0");
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
  if (output) {
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  std::vector<const char*> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

}  // namespace zutest
