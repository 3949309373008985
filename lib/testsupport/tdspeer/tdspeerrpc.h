// The peer's reader of RPC requests: procedure names or ids, option flags
// and each parameter with its type information, for both protocol
// versions and batches of calls; and the replies of procedures a test
// scripts (a return status, output values, DONEPROC).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "tdscodec.h"

namespace tdspeer {

struct RpcCall {
  std::string procedure;  // "#id" when called by number
  uint16_t procedureId = 0;
  uint16_t options = 0;
  std::vector<RpcParam> params;
};
// The calls of one RPC request (separated by the byte 0x80) as a client of
// the version sends them; false with the reason for a malformed request.
bool decodeRpc(const Bytes& payload, uint8_t version, std::vector<RpcCall>* out, std::string* why);

// A procedure the peer answers: tokens first (results, DONEINPROC), then a
// RETURNVALUE for each output parameter of the call in order (the value in
// the parameter's own type, raw; nullopt NULL; missing values echo what was
// sent), the return status and DONEPROC.
struct Procedure {
  std::string name;
  int32_t returnStatus = 0;
  std::vector<std::optional<Bytes>> outputs;
  Bytes results;
};

// RETURNVALUE of an output parameter, in the type information it was sent
// with.
Bytes returnValue(const RpcParam& declared, const std::optional<Bytes>& value, uint8_t version);
// The reply to one call of a scripted procedure (DONEPROC with "more" when
// further calls of the batch follow).
Bytes procedureReply(const Procedure& p, const RpcCall& call, uint8_t version, bool more);

}  // namespace tdspeer
