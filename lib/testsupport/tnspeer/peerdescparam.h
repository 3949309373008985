// The peer's side of parameter description and rewritten calls: the
// describe-only "SELECT * FROM <table>" answered with the table's columns,
// and a call's execute whose text and bind count must be as given,
// answered without rows; every text seen is kept in order.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peercursor.h"
#include "tnspeer.h"

namespace tnspeer {

class PeerDescParam {
 public:
  explicit PeerDescParam(uint32_t version);

  // The describe call (0x62) of exactly "SELECT * FROM " + table.
  Peer::Step describeTable(const std::string& table, const std::vector<ColumnInfo>& columns);
  // A combined execute (0x5E) of exactly sql with binds bind items,
  // answered as a call that returns nothing.
  Peer::Step call(const std::string& sql, size_t binds);

  // The texts of the describes and calls, in order.
  std::vector<std::string> texts() const;
  // The bind values of the last call, one entry per bind.
  std::vector<Bytes> lastBinds() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<Bytes> binds;
  };
  uint32_t version_;
  CursorBook book_;
  std::shared_ptr<State> state_;
};

}  // namespace tnspeer
