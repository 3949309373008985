// The peer's side of the XA branch calls: the JAVA_XA blocks (a combined
// execute of "begin :1:=JAVA_XA.<function>; END;" whose binds it decodes
// and records, answered with the function's result in :1, with a server
// error, or with the session dropped), and the pending-transactions query
// answered with its rows.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tnspeer.h"

namespace tnspeer {

// One block as it arrived.
struct XaBlock {
  std::string sql;
  std::vector<uint8_t> types;  // the binds' types in order
  int64_t formatId = 0;
  Bytes gtrid, bqual;
  std::vector<int64_t> extras;  // :5 and :6 when the call has them
};

// One row of DBA_PENDING_TRANSACTIONS.
struct PendingRow {
  int64_t formatId = 0;
  Bytes gtrid, bqual;
};

// A NUMBER's bytes (no length byte) as an integer; false for anything
// that is not a whole number in range.
bool numberToInteger(const Bytes& b, int64_t* out);

class PeerXa {
 public:
  explicit PeerXa(uint32_t version);

  // The block of function (e.g. "xa_start_new(:2,:3,:4,:5,:6)") with the
  // result in :1.
  Peer::Step block(const std::string& function, int32_t result);
  // The block answered with a server error.
  Peer::Step refused(const std::string& function, uint16_t number, const std::string& text);
  // The block read, then the connection closed.
  Peer::Step dropped(const std::string& function);
  // The pending-transactions query: its execute with the first row, one
  // fetch per further row, and the fetch that finds the end.
  std::vector<Peer::Step> pending(const std::vector<PendingRow>& rows);

  std::vector<XaBlock> blocks() const;

 private:
  Peer::Expect expect(const std::string& function);
  struct State {
    mutable std::mutex mutex;
    std::vector<XaBlock> blocks;
  };
  uint32_t version_;
  int16_t cursor_ = 40;
  std::shared_ptr<State> state_;
};

}  // namespace tnspeer
