/*
 * Runs a private Kerberos realm on loopback from the installed MIT programs and plays the
 * accepting side of a GSS-API exchange through functions looked up at run time. Realm::start
 * writes the configuration into a fresh directory, points the process environment at it, creates
 * the database, principals and key tables, and then forks the KDC and logs alice on once it
 * answers. It reports trouble through skip or failure and throws nothing of its own, so callers
 * must look at both. Acceptor depends on the environment that start() sets, so a realm has to be
 * up before accept() is called.
 */
#include "krbrealm.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace zutest {

namespace {

const char* const kRealm = "ZUTEST.LOCAL";

// A port free for both UDP and TCP on 127.0.0.1.
int freeUdpTcpPort() {
  // Binding TCP with port 0 lets the kernel pick a number, which getsockname writes back into the
  // address; the UDP bind then tries that same number. Both sockets are closed again so that the
  // KDC can bind the port itself. After 50 failed attempts the result is -1.
  for (int attempt = 0; attempt < 50; attempt++) {
    int t = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(t, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      close(t);
      continue;
    }
    int u = socket(AF_INET, SOCK_DGRAM, 0);
    bool ok = bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(u);
    close(t);
    if (ok) return ntohs(a.sin_port);
  }
  return -1;
}

bool tcpAnswers(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// Gives two digits per byte, so 16 bytes make 32 characters. The cast to unsigned char keeps each
// value within two digits, which is what the three-byte buffer holds.
std::string randomHex(size_t bytes) {
  std::ifstream r("/dev/urandom", std::ios::binary);
  std::string out;
  for (size_t i = 0; i < bytes; i++) {
    char b[3];
    snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(r.get()));
    out += b;
  }
  return out;
}

}  // namespace

const char* const Realm::kName = kRealm;

bool executable(const char* path) { return access(path, X_OK) == 0; }

// Runs a program with its output appended to log; its exit status, or -1.
int run(const std::vector<std::string>& args, const std::string& log) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // With input from /dev/null a program that prompts sees end of file instead of waiting for a
    // terminal.
    int in = open("/dev/null", O_RDONLY);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in >= 0) dup2(in, 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    // The pointers borrow from args, which stays alive until execv replaces the process. execv
    // does not search PATH, so the first argument must be a full path.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers that the
    // child copied from the test program.
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::trunc);
  f << text;
}

void Realm::start() {
  // A missing program means skip, not failure, and is found before anything has been created.
  for (const char* p : {"/usr/sbin/krb5kdc", "/usr/sbin/kdb5_util", "/usr/sbin/kadmin.local", "/usr/bin/kinit"}) {
    if (!executable(p)) {
      skip = std::string(p) + " is not installed";
      return;
    }
  }
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zukrb.XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) {
    failure = "mkdtemp failed";
    return;
  }
  dir = buf.data();
  int port = freeUdpTcpPort();
  if (port < 0) {
    failure = "no free port";
    return;
  }
  std::string p = std::to_string(port);
  // DNS is switched off so that only this file decides where the KDC is. The limit of 1 makes
  // clients try TCP first, the transport that tcpAnswers() probes.
  writeFile(dir + "/krb5.conf", "[libdefaults]\n default_realm = " + std::string(kRealm) +
                                    "\n dns_lookup_kdc = false\n dns_lookup_realm = false\n rdns = false\n"
                                    " dns_canonicalize_hostname = false\n udp_preference_limit = 1\n"
                                    "[realms]\n " + kRealm + " = {\n  kdc = 127.0.0.1:" + p + "\n }\n");
  writeFile(dir + "/kdc.conf", "[kdcdefaults]\n kdc_listen = 127.0.0.1:" + p + "\n kdc_tcp_listen = 127.0.0.1:" +
                                   p + "\n[realms]\n " + kRealm + " = {\n  database_name = " + dir +
                                   "/principal\n  key_stash_file = " + dir + "/stash\n  acl_file = " + dir +
                                   "/kadm5.acl\n }\n[logging]\n kdc = FILE:" + dir + "/kdc.log\n");
  writeFile(dir + "/kadm5.acl", "");
  // Set before the first run() because the programs and the KDC inherit these variables.
  setenv("KRB5_CONFIG", (dir + "/krb5.conf").c_str(), 1);
  setenv("KRB5_KDC_PROFILE", (dir + "/kdc.conf").c_str(), 1);
  setenv("KRB5CCNAME", ("FILE:" + dir + "/cc").c_str(), 1);
  setenv("KRB5_KTNAME", ("FILE:" + dir + "/svc.keytab").c_str(), 1);
  setenv("KRB5RCACHETYPE", "none", 1);
  unsetenv("KRB5_CLIENT_KTNAME");
  std::string log = dir + "/setup.log";
  std::string admin = "/usr/sbin/kadmin.local";
  // The order matters: the database must exist before principals are added, and principals before
  // their keys are exported. -s stashes the master key, so the KDC starts without asking for the
  // random password, which is kept nowhere else. The first failing step ends the chain.
  if (run({"/usr/sbin/kdb5_util", "create", "-s", "-r", kRealm, "-P", randomHex(16)}, log) != 0 ||
      run({admin, "-r", kRealm, "-q", "addprinc -randkey alice"}, log) != 0 ||
      run({admin, "-r", kRealm, "-q", "addprinc -randkey svc/host"}, log) != 0 ||
      run({admin, "-r", kRealm, "-q", "ktadd -k " + dir + "/alice.keytab alice"}, log) != 0 ||
      run({admin, "-r", kRealm, "-q", "ktadd -k " + dir + "/svc.keytab svc/host"}, log) != 0) {
    failure = "realm set-up failed, see " + log;
    return;
  }
  // Forked here and not through run(), which would wait for the exit. -n keeps the KDC in the
  // foreground, so this pid stays the one that stop() signals.
  kdc = fork();
  if (kdc == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int out = open((dir + "/kdc.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    execl("/usr/sbin/krb5kdc", "/usr/sbin/krb5kdc", "-n", "-r", kRealm, static_cast<char*>(nullptr));
    _exit(127);
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 20 ms for up to 20 seconds. A KDC that has exited is reaped here and kdc reset to
  // -1, so stop() cannot signal a pid that is no longer ours; a failed fork takes the same branch.
  // On a timeout kdc is kept, so that stop() still ends the process.
  while (!tcpAnswers(port)) {
    int status;
    if (kdc < 0 || waitpid(kdc, &status, WNOHANG) == kdc) {
      kdc = -1;
      failure = "krb5kdc ended, see " + dir + "/kdc.out";
      return;
    }
    if (std::chrono::steady_clock::now() > until) {
      failure = "krb5kdc does not answer";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (run({"/usr/bin/kinit", "-k", "-t", dir + "/alice.keytab", std::string("alice@") + kRealm}, log) != 0)
    failure = "kinit failed, see " + log;
}

void Realm::stop() {
  if (kdc > 0) {
    kill(kdc, SIGTERM);
    int status;
    // Allows 200 waits of 10 ms, about two seconds, before SIGKILL. If the loop has already reaped
    // the child, the next waitpid returns -1 rather than 0 and the kill is passed over.
    for (int i = 0; i < 200 && waitpid(kdc, &status, WNOHANG) == 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(kdc, &status, WNOHANG) == 0) {
      kill(kdc, SIGKILL);
      waitpid(kdc, &status, 0);
    }
    kdc = -1;
  }
  if (!dir.empty()) {
    // The output goes to /dev/null because a log inside the directory would be deleted with it.
    run({"/bin/rm", "-rf", dir}, "/dev/null");
    dir.clear();
  }
  for (const char* v : {"KRB5_CONFIG", "KRB5_KDC_PROFILE", "KRB5CCNAME", "KRB5_KTNAME", "KRB5RCACHETYPE"}) unsetenv(v);
}

Acceptor::Acceptor() {
  // If the library cannot be loaded the function pointers stay null and usable() is false.
  handle = dlopen(ZU_GSS_DEFAULT_LIBRARY, RTLD_NOW);
  if (!handle) return;
  accept_ = reinterpret_cast<AcceptF>(dlsym(handle, "gss_accept_sec_context"));
  displayName = reinterpret_cast<DisplayNameF>(dlsym(handle, "gss_display_name"));
  releaseBuffer = reinterpret_cast<ReleaseBufferF>(dlsym(handle, "gss_release_buffer"));
  releaseName = reinterpret_cast<ReleaseNameF>(dlsym(handle, "gss_release_name"));
  deleteContext = reinterpret_cast<DeleteF>(dlsym(handle, "gss_delete_sec_context"));
}

Acceptor::~Acceptor() {
  ZuGssUInt minor;
  // The context must go before dlclose, since deleteContext points into the library.
  if (context) deleteContext(&minor, &context, nullptr);
  if (handle) dlclose(handle);
}

// Call only when usable() is true. The context is kept between calls, so successive tokens
// continue one exchange; the null credential selects the default one, taken from the key table.
ZuGssUInt Acceptor::accept(const unsigned char* token, uint32_t length) {
  ZuGssBuffer in = {length, const_cast<unsigned char*>(token)};
  ZuGssBuffer out = {0, nullptr};
  ZuGssName source = nullptr;
  ZuGssUInt minor = 0, flags = 0, timeRec = 0;
  ZuGssUInt major =
      accept_(&minor, &context, nullptr, &in, nullptr, &source, nullptr, &out, &flags, &timeRec, nullptr);
  // Copied before the library's buffer is released. Each step replaces reply, while client keeps
  // its earlier value when no name is returned.
  reply.assign(static_cast<unsigned char*>(out.value), static_cast<unsigned char*>(out.value) + out.length);
  if (out.value) releaseBuffer(&minor, &out);
  if (source) {
    ZuGssBuffer shown = {0, nullptr};
    if (displayName(&minor, source, &shown, nullptr) == 0)
      client.assign(static_cast<char*>(shown.value), shown.length);
    releaseBuffer(&minor, &shown);
    releaseName(&minor, &source);
  }
  grantedFlags = flags;
  return major;
}

}  // namespace zutest
