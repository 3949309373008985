// The peer's side of the executions the driver answers itself: each call
// kept with what it carried (options, binds), REF CURSOR values of a
// procedure's cursor arguments, and the server errors an execution turns
// into its own results (1, 2031, 6550, 24338, 24344).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peercursor.h"
#include "tnspeer.h"

namespace tnspeer {

// The OALL8 option bit that commits after the call.
const uint32_t kOall8Commit = 0x100;

class PeerExec {
 public:
  explicit PeerExec(uint32_t version);

  // An execute of exactly sql answered with no rows (rows processed: rows).
  Peer::Step statement(const std::string& sql, uint32_t rows = 0);
  // Answered with this server error.
  Peer::Step refuse(const std::string& sql, uint16_t number, const std::string& text);
  // A call whose binds are its REF CURSOR arguments, one value each: the
  // columns and a new cursor id when the procedure opened it, none when it
  // did not.
  Peer::Step refCursorCall(const std::string& sql, const std::vector<std::optional<std::vector<ColumnInfo>>>& cursors);
  // The same call through the older family: the open (0x02) and the
  // execute (0x47) of sql, whose out binds get only a cursor id each (0
  // for a cursor the procedure did not open), no description.
  std::vector<Peer::Step> olderRefCursorCall(const std::string& sql, const std::vector<bool>& opened);
  // A describe (0x62) of cursor id cursor answered with this server error.
  Peer::Step refuseDescribe(int16_t cursor, uint16_t number, const std::string& text);
  // The same with input binds among the cursors: inputs holds their
  // 0-based positions; they carry nothing back.
  Peer::Step refCursorCall(const std::string& sql, const std::vector<std::optional<std::vector<ColumnInfo>>>& cursors,
                           const std::vector<size_t>& inputs);
  // A PL/SQL call answered with the values of its out binds.
  Peer::Step outValues(const std::string& sql, const std::vector<Bytes>& values);
  // A query of any number of rows made one batch at a time: the execute of
  // exactly sql answered with the description, then every fetch answered
  // with as many rows as it asks for (row(i, out) appends row i's values)
  // until count rows went out, the last batch ending the rows. The step
  // serves the fetches itself; *fetches counts them.
  using RowMaker = std::function<void(uint64_t row, Bytes* values)>;
  Peer::Step generatedQuery(const std::string& sql, const std::vector<ColumnInfo>& columns, uint64_t count,
                            RowMaker row, std::shared_ptr<std::atomic<uint64_t>> fetches);
  // The id the last opened REF CURSOR value carried.
  int16_t lastCursor() const;
  // Texts in the string form another step learnt (call before serving).
  void follow(std::shared_ptr<const WireForm> form) { form_->leader = std::move(form); }

  // The calls seen, in order.
  std::vector<Oall8Call> calls() const;

 private:
  Peer::Expect expect(const std::string& sql);
  struct State {
    mutable std::mutex mutex;
    std::vector<Oall8Call> calls;
  };
  uint32_t version_;
  CursorBook book_;
  int16_t lastCursor_ = 0;
  std::shared_ptr<State> state_;
  std::shared_ptr<WireForm> form_ = std::make_shared<WireForm>();
};

}  // namespace tnspeer
