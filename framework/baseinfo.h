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

// Binary search along the chain; kind BASE_INFO_NOT_FOUND when no table has it.
void findInfo(const BaseInfoType* table, uint16_t infoType, void** value, BaseInfoValType* kind);
