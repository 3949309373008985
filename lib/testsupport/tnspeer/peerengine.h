// The peer's SQL mode: a whole 10.2 server behind the peer's own TTC codec,
// its statements run by an embedded SQL engine (SQLite). Each session is an
// attach, the negotiation and the logon of one user, then any number of
// requests in either call family (the combined execute and fetch, or the
// older open, execute and fetch calls): statement texts go to the engine
// (:V1 markers are its named parameters), binds become engine values,
// result columns go back with the Oracle types their declared types name
// (the older calls' in the types the client defines), engine errors as ORA
// numbers.
// Cursor ids are handed out per session and every call's id is checked.
// The data dictionary views the catalog functions query are small views
// over the engine's own schema.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "peercursor.h"
#include "tnspeer.h"

namespace tnspeer {

// The Oracle type of a declared column type, as a describe sends it.
struct DeclaredType {
  uint8_t type = 1;  // 1 VARCHAR2, 2 NUMBER, 12 DATE, 23 RAW, 96 CHAR, 112 CLOB, 113 BLOB, 180 TIMESTAMP
  int32_t maxLength = 4000;
  uint8_t precision = 0;
  int16_t scale = 0;
  int32_t charLength = -1;  // NCHAR: its size in characters, padded to them
  std::string name = "VARCHAR2";  // the dictionary's DATA_TYPE
};
DeclaredType declaredType(const std::string& declared);

// The decimal text of NUMBER bytes (no length byte); empty when malformed.
std::string numberText(const Bytes& number);
// DATE (7 bytes) and TIMESTAMP (11) bytes from "YYYY-MM-DD[ HH:MM:SS[.f]]",
// and the text of such bytes; empty when malformed.
Bytes dateBytes(const std::string& text, bool timestamp);
std::string dateText(const Bytes& bytes);

class PeerEngine {
 public:
  // The database: a file, or ":memory:" for one that lives as long as the
  // engine (a file in a private folder). Each session works on a connection
  // of its own to it, the engine's locks between them; the engine keeps one
  // more for run(). The user and password the logon expects.
  explicit PeerEngine(const std::string& database = ":memory:", std::u16string user = u"APPUSER",
                      std::string password = "secret");
  ~PeerEngine();
  PeerEngine(const PeerEngine&) = delete;
  PeerEngine& operator=(const PeerEngine&) = delete;
  bool ok() const;
  std::string error() const;

  // One session's script: the attach, the negotiation, the logon and the
  // conversation until the client detaches; shortAccept: the ACCEPT in
  // its 18-byte form.
  std::vector<Peer::Step> session(bool shortAccept = false);
  // The conversation after a logon on its own, for a client that speaks
  // TTC without one (strings in the form leader declared; plain without).
  Peer::Step conversation(std::shared_ptr<const WireForm> leader = nullptr);
  // Runs a statement on the engine directly (a test's set-up); false with
  // the engine's message in *why.
  bool run(const std::string& sql, std::string* why = nullptr);
  // Every text and every error the sessions meet, on standard error.
  void setTrace(bool on);

  // What the sessions did, for tests.
  struct Counts {
    int sessions = 0, executes = 0, fetches = 0, commits = 0, rollbacks = 0, errors = 0, lobCalls = 0;
  };
  Counts counts() const;
  // Every statement text the engine was given, in order.
  std::vector<std::string> texts() const;
  // Every cursor call of the sessions, in order, each after its session's
  // number (the first session is 1): "1: open 3", "1: cancel 3", "2: close
  // 1"; also on standard error under setTrace.
  std::vector<std::string> cursorCalls() const;

  // The engine and what the sessions share (the mode's own code uses it).
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tnspeer
