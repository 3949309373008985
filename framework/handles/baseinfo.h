// SQLGetInfo tables: a driver's sorted table of answers, chained to the
// framework's defaults, and the kinds of answer a row holds.
#pragma once
#include <cstdint>

enum BaseInfoValType : int32_t {
  BASE_INFO_U16 = 0,
  BASE_INFO_U32 = 1,
  BASE_INFO_SIZE = 2,
  BASE_INFO_TEXT = 3,
  BASE_INFO_RESOURCE = 4,
  BASE_INFO_ASK_DRIVER = 5,
  BASE_INFO_NOT_FOUND = 6,
  BASE_INFO_TEXT_LIST = 7
};

struct BaseInfoRow {
  uint16_t infoType;
  // A number, a NUL-terminated UTF-16 text or a resource number, by kind.
  uintptr_t value;
  BaseInfoValType kind;
};

struct BaseInfoType {
  uint32_t count;
  const BaseInfoType* next;
  const BaseInfoRow* rows;  // ascending infoType
};

// The framework's table, searched after a driver's chain.
extern const BaseInfoType BASE_DEFAULT_INFO;

// Binary search along the chain, then BASE_DEFAULT_INFO; kind
// BASE_INFO_NOT_FOUND when no table has it.
void findInfo(const BaseInfoType* table, uint16_t infoType, void** value, BaseInfoValType* kind);
// The kind of an answer without its value (the defaults and the derived types).
void findInfoType(uint16_t infoType, BaseInfoValType* kind);
// Rows in strictly ascending order (what the binary search needs).
bool baseInfoTableSorted(const BaseInfoType* table);

// The EncryptionMethod setting, as far as it selects a TLS method.
enum ZuEncryptionMethod : int32_t {
  ZU_ENCRYPT_NONE = 0,
  ZU_ENCRYPT_SSL = 1,  // negotiated
  ZU_ENCRYPT_METHOD2 = 2,
  ZU_ENCRYPT_SSL3 = 3,
  ZU_ENCRYPT_SSL2 = 4,
  ZU_ENCRYPT_TLS1 = 5
};
class ZuSSLSock;
// The socket's method code for the setting; other values leave it. The
// socket itself refuses the codes that could only mean SSL 2 or 3.
void setSSLMethod(ZuSSLSock* socket, ZuEncryptionMethod method);
