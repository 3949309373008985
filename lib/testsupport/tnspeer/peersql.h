// The peer's answers to the driver's own statements, chosen by their SQL
// text: a combined execute (0x5E) whose text must match, answered with one
// row of values, with no rows, with a server error, or (for a PL/SQL call)
// with out-bind values; every text it saw is counted.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peercursor.h"
#include "tnspeer.h"

namespace tnspeer {

class PeerSql {
 public:
  // version: the server version the replies are coded for (from 9.2 on:
  // values carry no trailer).
  explicit PeerSql(uint32_t version);

  // A query answered with one row of these column values, on a new cursor.
  Peer::Step query(const std::string& sql, const std::vector<Bytes>& row);
  // A statement without rows.
  Peer::Step statement(const std::string& sql);
  // A statement that changed rowCount rows.
  Peer::Step statement(const std::string& sql, uint32_t rowCount);
  // Answered with this server error.
  Peer::Step refuse(const std::string& sql, uint16_t number, const std::string& text);
  // A PL/SQL call whose binds are an integer in (a VARNUM, type 6) and an
  // out value of type 95 of room bytes; answered with the out value.
  Peer::Step outBindCall(const std::string& sql, uint32_t room, const Bytes& outValue);
  // The older family: the open call (0x02) answered with a new cursor id,
  // then the execute (0x47) on it whose request carries the text, answered
  // with no rows or with one row of values. cached: no open, the execute
  // reuses the last cursor handed out (the session kept it when it closed).
  std::vector<Peer::Step> olderStatement(const std::string& sql, bool cached = false);
  std::vector<Peer::Step> olderQuery(const std::string& sql, const std::vector<Bytes>& row, bool cached = false);
  // Close (0x08) and cancel (0x14) of a cursor, answered with the call status.
  Peer::Step close();
  Peer::Step cancel();

  // Texts in the string form another step learnt (call before serving).
  void follow(std::shared_ptr<const WireForm> form) { form_->leader = std::move(form); }

  int count(const std::string& sql) const;
  // The in bind's row bytes of the last PL/SQL call.
  Bytes lastBindRow() const;

 private:
  Peer::Expect expect(const std::string& sql, const std::string& bindCheck, uint32_t room);
  std::vector<Peer::Step> older(const std::string& sql, const Bytes& rows, uint32_t rowCount, bool cached);
  struct State {
    mutable std::mutex mutex;
    std::map<std::string, int> counts;
    Bytes bindRow;
  };
  uint32_t version_;
  CursorBook book_;
  std::shared_ptr<State> state_;
  std::shared_ptr<WireForm> form_ = std::make_shared<WireForm>();
};

}  // namespace tnspeer
