// The peer's side of procedure description: DBMS_UTILITY.NAME_RESOLVE
// answered through its out binds (or refused, as with ORA-06564), and the
// dictionary queries of the synonym and argument views answered by their
// text with rows of values.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peercursor.h"
#include "tnspeer.h"

namespace tnspeer {

// The block the driver resolves a name with.
extern const char kNameResolveBlock[];

// What name resolution says of a name; empty texts come back NULL.
struct Resolved {
  std::string schema, part1, part2, dblink;
  int32_t part1Type = 7;  // 5 synonym, 7 procedure, 8 function, 9 package
  int32_t objectNumber = 0;
};

// One value of a row: its bytes, or NULL.
using Value = std::optional<Bytes>;
Value numberValue(int64_t v);

// One row of SYS.ALL_ARGUMENTS in the driver's select-list order.
struct ArgumentRow {
  int32_t position = 1;
  std::optional<std::string> name;
  std::string dataType = "NUMBER";
  std::string inOut = "IN";
  int32_t dataLength = 22;
};
std::vector<Value> argumentValues(const ArgumentRow& row);

// The older execute (0x47) that carries define metadata: its text and the
// defines' metadata records. false with the reason when it is not one.
bool decodeOlderDefines(const Bytes& payload, uint32_t version, Bytes* sql, std::vector<ItemMeta>* defines,
                        std::string* why);

class PeerDescribe {
 public:
  explicit PeerDescribe(uint32_t version);

  // NAME_RESOLVE of name (the bytes of its in bind), seven binds of types
  // VARCHAR2 (in, then four of 128 bytes out) and two numbers.
  Peer::Step resolve(const std::string& name, const Resolved& answer);
  Peer::Step refuseResolve(const std::string& name, uint16_t number, const std::string& text);
  // A query of exactly this text, answered with these rows; more: the
  // status says rows remain.
  Peer::Step rows(const std::string& sql, const std::vector<std::vector<Value>>& rows, bool more = false);
  // The open call and an older execute of this text that defines columns,
  // answered without rows; the defines' metadata is kept.
  std::vector<Peer::Step> olderDefinedQuery(const std::string& sql);
  std::vector<ItemMeta> defines() const;
  // The cancel of a cursor whose rows remain.
  Peer::Step cancel();

  // The names the resolve steps saw, in order.
  std::vector<std::string> names() const;

 private:
  Peer::Expect expectResolve(const std::string& name);
  struct State {
    mutable std::mutex mutex;
    std::vector<std::string> names;
    std::vector<ItemMeta> defines;
  };
  uint32_t version_;
  CursorBook book_;
  std::shared_ptr<State> state_;
};

}  // namespace tnspeer
