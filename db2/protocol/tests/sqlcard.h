// SQLCARD replies of SQLAM level 7 for the request tests.
#pragma once
#include <cstdint>
#include <string>

#include "requestenv.h"

// An SQLCA group of SQLAM level 7, written from the layout: the message
// goes in the single-byte field unless mixed is set.
struct Sqlca {
  int32_t sqlcode = 0;
  std::string state = "00000";
  std::string warnings = std::string(11, ' ');
  int32_t errd1 = 0;
  int32_t errd3 = 0;
  std::string message;
  bool mixed = false;
  bool extension = true;

  drdapeer::Bytes bytes() const {
    using drdapeer::u32;
    drdapeer::Bytes b = drdapeer::Bytes(1, '\0') + u32(static_cast<uint32_t>(sqlcode)) + state + "SQLRI01F";
    if (!extension) return b + "\xff" + "\xff";
    b += drdapeer::Bytes(1, '\0') + u32(static_cast<uint32_t>(errd1)) + u32(0) + u32(static_cast<uint32_t>(errd3)) +
         u32(0) + u32(0) + u32(0) + warnings;
    b += be16(6) + "TESTDB";
    if (mixed)
      b += be16(static_cast<unsigned>(message.size())) + message + be16(0);
    else
      b += be16(0) + be16(static_cast<unsigned>(message.size())) + message;
    return b + "\xff";
  }
};

inline drdapeer::Bytes sqlcard(const drdapeer::Bytes& group) { return drdapeer::object(0x2408, group); }
