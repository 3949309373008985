// The Derby proxy as a program of its own, for a Derby started outside the
// tests (scripts/derby.sh): the same forwarding as the tests' proxy.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drdaproxy.h"

namespace {

const char kUsage[] =
    "usage: drdaproxy --listen PORT --to PORT [--record PREFIX]\n"
    "\n"
    "Listens on 127.0.0.1:PORT and forwards each connection to Derby's network\n"
    "server on 127.0.0.1 (--to PORT). Every byte passes unchanged in both\n"
    "directions except in the ACCRDB request, where two things change in place,\n"
    "at the same lengths:\n"
    "  - the product ID (PRDID) \"DIVI4DI2\" becomes \"DNC10050\", the only kind\n"
    "    Derby accepts at ACCRDB;\n"
    "  - the code points 0x2121 and 0x2120 become 0x2104 (PRDDTA), which Derby\n"
    "    reads and ignores instead of refusing them.\n"
    "Nothing else is changed. --record PREFIX writes connection N's request\n"
    "bytes (as received) to PREFIX.N.request and the replies to PREFIX.N.reply.\n"
    "Runs until SIGINT or SIGTERM.\n";

// Returns 0 for anything but a whole decimal number from 1 to 65535: "80x" stops at the x, "65536"
// is out of range, and an empty text gives 0 by itself.
int port(const char* text) {
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  return (end && !*end && v > 0 && v < 65536) ? static_cast<int>(v) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  int listen = 0, to = 0;
  std::string record;
  for (int i = 1; i < argc; i++) {
    // An option given last, without its value, matches no branch below and ends in the usage text.
    const bool value = i + 1 < argc;
    if (!strcmp(argv[i], "--listen") && value) {
      listen = port(argv[++i]);
    } else if (!strcmp(argv[i], "--to") && value) {
      to = port(argv[++i]);
    } else if (!strcmp(argv[i], "--record") && value) {
      record = argv[++i];
    } else {
      // strcmp gives 0 only for --help, which prints to stdout and exits with 0; any other
      // argument goes to stderr with 2.
      fputs(kUsage, strcmp(argv[i], "--help") ? stderr : stdout);
      return strcmp(argv[i], "--help") ? 2 : 0;
    }
  }
  // Catches a missing option and a malformed port alike, as both leave 0.
  if (!listen || !to) {
    fputs(kUsage, stderr);
    return 2;
  }
  // The forwarding threads never see the signals: this thread waits for them.
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGTERM);
  // Must precede start(), because new threads inherit the mask of their creator. A signal that
  // arrives early stays pending until sigwait takes it.
  pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
  drdatest::DrdaProxy proxy;
  if (!proxy.start(to, record, listen)) {
    fprintf(stderr, "drdaproxy: cannot listen on 127.0.0.1:%d\n", listen);
    return 1;
  }
  printf("%d\n", proxy.port());
  // Into a pipe or file stdout is buffered, so without the flush a script waiting for the port
  // would see nothing while the proxy runs.
  fflush(stdout);
  int signal = 0;
  sigwait(&stopping, &signal);
  proxy.stop();
  return 0;
}
