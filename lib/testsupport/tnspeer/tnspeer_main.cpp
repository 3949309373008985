// The TNS peer as a program: reads a script (file argument, or standard
// input), prints its port on the first line of standard output, runs the
// script once and exits 0 when it ended as written, else 1 with the reason.
//
//   tnspeer --demo [N]
// serves a scripted demo session instead, to N connections in turn (by
// default until it is stopped with SIGTERM or SIGINT): a 10.2 server's
// attach, the logon of APPUSER with the password secret, the session
// set-up, and the query "select * from t1" answered with three rows of
// NUMBER, VARCHAR2 and DATE. It is a scripted stand-in, not a database
// server: anything else fails that connection.
//
//   tnspeer --narrow ROWS QUERIES
// serves one such session in which "select * from narrow" runs QUERIES
// times over ROWS generated rows of NUMBER(10), NUMBER(12,2), VARCHAR2(20)
// and DATE, each fetch answered with the rows it asks for; at the end it
// prints the number of fetch calls it answered.
//   tnspeer --narrow-bytes ROWS
// sends the same rows' reply bytes (batches of 1000) to the first client
// and closes: what a plain receive loop reads.
//
//   tnspeer --sql [DATABASE [USER PASSWORD]]
// the SQL mode: a 10.2 server whose statements an embedded SQLite engine
// runs (DATABASE a file, by default a private one removed at the end),
// serving every connection at once, each on a thread and an engine
// connection of its own, until SIGTERM or SIGINT; the logon is
// APPUSER/secret unless given. Either call family works (the driver's
// WireProtocolMode 1 and 2). Tables, binds, row counts, LOBs, transactions and the
// catalog functions' dictionary views work; see peerengine.h.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "peerconnect.h"
#include "peerdescribe.h"
#include "peerengine.h"
#include "peerexec.h"
#include "peernumber.h"
#include "peerlogon.h"
#include "peerrows.h"
#include "peersession.h"
#include "peersql.h"
#include "tnspeer.h"

namespace {

using tnspeer::Peer;

std::vector<tnspeer::ColumnInfo> demoColumns() {
  tnspeer::ColumnInfo id, name, day;
  id.type = 2;
  id.maxLength = 22;
  id.precision = 10;
  id.name = "ID";
  name.type = 1;
  name.maxLength = 20;
  name.name = "NAME";
  day.type = 12;
  day.maxLength = 7;
  day.name = "D";
  return {id, name, day};
}

std::vector<std::vector<tnspeer::Value>> demoRows() {
  // 2024-03-05 10:20:30, 1999-12-31 23:59:59 and 2024-01-01 00:00:00 in the
  // 7-byte DATE form (century and year plus 100, time fields plus 1).
  return {{tnspeer::numberValue(1), tnspeer::Value("h\xE9llo"), tnspeer::Value(std::string("\x78\x7C\x03\x05\x0B\x15\x1F", 7))},
          {tnspeer::numberValue(2), tnspeer::Value("world"), tnspeer::Value(std::string("\x77\xC7\x0C\x1F\x18\x3C\x3C", 7))},
          {tnspeer::numberValue(3), tnspeer::Value(), tnspeer::Value(std::string("\x78\x7C\x01\x01\x01\x01\x01", 7))}};
}

int demo(int connections) {
  const char kAlter[] =
      "alter session set NLS_NUMERIC_CHARACTERS = '.,' NLS_DATE_FORMAT = 'YYYY-MM-DD HH24:MI:SS' "
      "NLS_TIMESTAMP_FORMAT = 'YYYY-MM-DD HH24:MI:SSXFF' TIME_ZONE ='-01:00' ";
  const char kZones[] = "SELECT TZ_OFFSET (DBTIMEZONE), TZ_OFFSET (SESSIONTIMEZONE) FROM DUAL";
  tnspeer::PeerRows rows(102010, demoColumns(), demoRows(), 0);
  tnspeer::PeerLogon logon{u"APPUSER", "secret", false, false};
  tnspeer::PeerSession calls{true};
  tnspeer::PeerSql sql{102010};
  // Texts travel in the form the client declares.
  rows.follow(logon.wireForm());
  sql.follow(logon.wireForm());
  tnspeer::ProtocolReply p;
  p.charSet = 31;
  std::vector<Peer::Step> steps = {
      Peer::step(Peer::any(tnspeer::CONNECT), tnspeer::accept(4086)),
      Peer::step(Peer::any(), tnspeer::dataPacket(tnspeer::protocolReply(p))),
      logon.dataTypesStep(),
      logon.versionStep(tnspeer::versionNumber(10, 2, 0, 1)),
      logon.sessionKeyStep(false, 16, true),
      logon.passwordStep(tnspeer::logonStatus(true), true),
      calls.call(),
      sql.statement(kAlter),
      sql.query(kZones, {"+00:00", "-01:00"}),
      rows.describedExecute("select * from t1"),
      rows.fetch(),
      sql.close(),
      calls.call(),
      tnspeer::PeerSession::detach()};
  // The serving thread inherits the blocked signals; this thread takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  Peer peer(steps, connections);
  if (!peer.ok()) {
    std::cerr << "tnspeer: no listener\n";
    return 2;
  }
  std::cout << peer.port() << std::endl;
  struct timespec tick = {0, 200000000};
  bool stopped = false;
  while (!peer.done()) {
    if (sigtimedwait(&stop, nullptr, &tick) > 0) {
      stopped = true;
      break;
    }
  }
  const std::string error = peer.error();
  if (!error.empty()) {
    std::cerr << "tnspeer: " << error << "\n";
    return 1;
  }
  return stopped && connections ? 1 : 0;
}

std::vector<tnspeer::ColumnInfo> narrowColumns() {
  tnspeer::ColumnInfo id, amount, name, day;
  id.type = 2;
  id.maxLength = 22;
  id.precision = 10;
  id.name = "ID";
  amount.type = 2;
  amount.maxLength = 22;
  amount.precision = 12;
  amount.scale = 2;
  amount.name = "AMOUNT";
  name.type = 1;
  name.maxLength = 20;
  name.name = "NAME";
  day.type = 12;
  day.maxLength = 7;
  day.name = "D";
  return {id, amount, name, day};
}

// Row i: i + 1, i + 1.25, "name<i + 1>", 2024-03-05 10:20:30.
void narrowRow(uint64_t i, tnspeer::Bytes* values) {
  const std::string n = std::to_string(i + 1);
  *values += tnspeer::vcs(tnspeer::numberBytes(n)) + tnspeer::vcs(tnspeer::numberBytes(n + ".25")) +
             tnspeer::vcs("name" + n) + tnspeer::vcs(std::string("\x78\x7C\x03\x05\x0B\x15\x1F", 7));
}

int narrow(uint64_t rows, int queries) {
  const char kAlter[] =
      "alter session set NLS_NUMERIC_CHARACTERS = '.,' NLS_DATE_FORMAT = 'YYYY-MM-DD HH24:MI:SS' "
      "NLS_TIMESTAMP_FORMAT = 'YYYY-MM-DD HH24:MI:SSXFF' TIME_ZONE ='-01:00' ";
  const char kZones[] = "SELECT TZ_OFFSET (DBTIMEZONE), TZ_OFFSET (SESSIONTIMEZONE) FROM DUAL";
  tnspeer::PeerLogon logon{u"APPUSER", "secret", false, false};
  tnspeer::PeerSession calls{true};
  tnspeer::PeerSql sql{102010};
  tnspeer::PeerExec exec{102010};
  sql.follow(logon.wireForm());
  exec.follow(logon.wireForm());
  tnspeer::ProtocolReply p;
  p.charSet = 873;
  auto fetches = std::make_shared<std::atomic<uint64_t>>(0);
  std::vector<Peer::Step> steps = {
      Peer::step(Peer::any(tnspeer::CONNECT), tnspeer::accept(4086)),
      Peer::step(Peer::any(), tnspeer::dataPacket(tnspeer::protocolReply(p))),
      logon.dataTypesStep(),
      logon.versionStep(tnspeer::versionNumber(10, 2, 0, 1)),
      logon.sessionKeyStep(false, 16, true),
      logon.passwordStep(tnspeer::logonStatus(true), true),
      calls.call(),
      sql.statement(kAlter),
      sql.query(kZones, {"+00:00", "-01:00"})};
  for (int q = 0; q < queries; q++)
    steps.push_back(exec.generatedQuery("select * from narrow", narrowColumns(), rows, narrowRow, fetches));
  steps.push_back(sql.close());
  steps.push_back(calls.call());
  steps.push_back(tnspeer::PeerSession::detach());
  Peer peer(steps);
  if (!peer.ok()) {
    std::cerr << "tnspeer: no listener\n";
    return 2;
  }
  std::cout << peer.port() << std::endl;
  const bool ok = peer.finish();
  std::cout << "fetches " << fetches->load() << std::endl;
  if (!ok) std::cerr << "tnspeer: " << peer.error() << "\n";
  return ok ? 0 : 1;
}

int narrowBytes(uint64_t rows) {
  zutest::Listener listener;
  if (!listener.ok()) return 2;
  std::cout << listener.port() << std::endl;
  const int fd = listener.accept();
  if (fd < 0) return 1;
  tnspeer::Bytes reply, values;
  bool ok = true;
  for (uint64_t next = 0; ok && next < rows;) {
    reply = tnspeer::rowHeader(1);
    for (int n = 0; n < 1000 && next < rows; n++) {
      values.clear();
      narrowRow(next++, &values);
      reply += tnspeer::rowData(values);
    }
    reply += tnspeer::cursorStatus(102010, static_cast<uint32_t>(next), next < rows ? 0 : 1403, 1);
    const tnspeer::Bytes wire = tnspeer::dataPackets(reply, 4086);
    for (size_t at = 0; ok && at < wire.size();) {
      const ssize_t r = ::send(fd, wire.data() + at, wire.size() - at, MSG_NOSIGNAL);
      ok = r > 0;
      if (ok) at += static_cast<size_t>(r);
    }
  }
  ::close(fd);
  return ok ? 0 : 1;
}

int sqlMode(int argc, char** argv) {
  const std::string database = argc > 2 ? argv[2] : ":memory:";
  std::u16string user = u"APPUSER";
  std::string password = "secret";
  if (argc > 4) {
    const std::string u = argv[3];
    user.assign(u.begin(), u.end());
    for (char16_t& c : user) c = static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
    password = argv[4];
  }
  tnspeer::PeerEngine engine(database, user, password);
  if (!engine.ok()) {
    std::cerr << "tnspeer: " << engine.error() << "\n";
    return 2;
  }
  // TNSPEER_TRACE=1: each statement, error and cursor call on standard error.
  const char* trace = getenv("TNSPEER_TRACE");
  engine.setTrace(trace && *trace == '1');
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  Peer peer([&engine] { return engine.session(); }, 0);
  if (!peer.ok()) {
    std::cerr << "tnspeer: no listener\n";
    return 2;
  }
  std::cout << peer.port() << std::endl;
  struct timespec tick = {0, 200000000};
  while (!peer.done())
    if (sigtimedwait(&stop, nullptr, &tick) > 0) break;
  const std::string error = peer.error();
  if (!error.empty()) std::cerr << "tnspeer: " << error << "\n";
  return 0;
}

int usage() {
  std::cerr << "usage: tnspeer [SCRIPT]              serve a script once (standard input without a file)\n"
               "       tnspeer --demo [N]            a scripted demo session, N connections (0: until stopped)\n"
               "       tnspeer --narrow ROWS QUERIES generated rows of one query\n"
               "       tnspeer --narrow-bytes ROWS   the rows' reply bytes to a plain reader\n"
               "       tnspeer --sql [DATABASE [USER PASSWORD]]\n"
               "                                     the SQL mode: statements run on SQLite (DATABASE a file,\n"
               "                                     by default a private one), connections served at once,\n"
               "                                     WireProtocolMode 1 or 2, logon APPUSER/secret by default;\n"
               "                                     TNSPEER_TRACE=1 shows each statement, error and cursor\n"
               "                                     call (open, cancel, close with its id)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) return usage();
  if (argc > 1 && std::string(argv[1]) == "--sql") return sqlMode(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "--demo") return demo(argc > 2 ? std::atoi(argv[2]) : 0);
  if (argc > 3 && std::string(argv[1]) == "--narrow")
    return narrow(std::strtoull(argv[2], nullptr, 10), std::atoi(argv[3]));
  if (argc > 2 && std::string(argv[1]) == "--narrow-bytes") return narrowBytes(std::strtoull(argv[2], nullptr, 10));
  std::string text;
  if (argc > 1) {
    if (argv[1][0] == '-' && argv[1][1]) return usage();
    std::ifstream in(argv[1]);
    if (!in) {
      std::cerr << "tnspeer: cannot read " << argv[1] << "\n";
      return 2;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::vector<tnspeer::Peer::Step> script;
  std::string why;
  if (!tnspeer::parseScript(text, &script, &why)) {
    std::cerr << "tnspeer: " << why << "\n";
    return 2;
  }
  tnspeer::Peer peer(script);
  if (!peer.ok()) {
    std::cerr << "tnspeer: no listener\n";
    return 2;
  }
  std::cout << peer.port() << std::endl;
  if (!peer.finish()) {
    std::cerr << "tnspeer: " << peer.error() << "\n";
    return 1;
  }
  return 0;
}
