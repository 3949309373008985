// Driver messages of the get-data conversion: the column or parameter
// number added to each diagnostic of a NUMBER conversion.
#pragma once
#include <cstdint>

enum : uint16_t {
  OR8_MSG_COLUMN_NOTE = 1217,
  OR8_MSG_PARAMETER_NOTE = 1218
};
