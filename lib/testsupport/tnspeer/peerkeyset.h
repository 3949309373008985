// The peer's side of keyset-driven cursors: the describe of a query by its
// text, a ROWID query answered with a list of ROWIDs in batches, and the
// one-row select by ROWID answered with the row, with none (the row was
// deleted meanwhile) or with a server error.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peercursor.h"
#include "peerdescribe.h"
#include "tnspeer.h"

namespace tnspeer {

// A ROWID's parts: data object, relative file, block and row.
struct RowIdParts {
  uint32_t object = 0;
  uint16_t file = 0;
  uint32_t block = 0;
  uint16_t row = 0;
};
// A ROWID value as a row or a bind carries it: a flag byte, the object
// (UB4), the file (UB2), a byte, the block (UB4), the row (UB2).
Bytes rowIdWire(const RowIdParts& id);
// n ROWIDs of one object and block, rows 0 to n - 1.
std::vector<RowIdParts> rowIds(uint32_t n, uint32_t object = 75000, uint32_t block = 13215);

class PeerKeyset {
 public:
  explicit PeerKeyset(uint32_t version);

  // The describe call (0x62) of exactly sql, answered with the columns.
  Peer::Step describe(const std::string& sql, const std::vector<ColumnInfo>& columns);
  // The ROWID query: its describe (one ROWID column), its execute asking
  // batch first rows, then a fetch per further batch until one is not full.
  std::vector<Peer::Step> rowIdQuery(const std::string& sql, const std::vector<RowIdParts>& ids,
                                     uint32_t batch = 2000);
  // One execute of the one-row select of sql (the text when it is sent)
  // with id bound, asking for asked rows: answered with the row, with
  // none, or with a server error.
  Peer::Step rowById(const std::string& sql, const RowIdParts& id, const std::vector<Value>& row, uint32_t asked = 2);
  Peer::Step deletedRow(const std::string& sql, const RowIdParts& id, uint32_t asked = 2);
  Peer::Step failedRow(const std::string& sql, const RowIdParts& id, uint16_t number, const std::string& text,
                       uint32_t asked = 2);

  // The texts of the describe calls and executes that carried one, in order.
  std::vector<std::string> texts() const;
  // Fetch calls of the ROWID query seen.
  int rowIdFetches() const;
  // The bind rows of the ROWID query's execute.
  Bytes queryBinds() const;

 private:
  Peer::Expect expectRow(const std::string& sql, const RowIdParts& id, uint32_t asked);
  struct State {
    mutable std::mutex mutex;
    std::vector<std::string> texts;
    int fetches = 0;
    Bytes queryBinds;
  };
  uint32_t version_;
  int16_t queryCursor_ = 1, rowCursor_ = 2;
  std::shared_ptr<State> state_;
};

}  // namespace tnspeer
