// The 8-bit build's string connection attributes: their values are text the
// W entry converts, so a null value is an error there.
#include "baseattr.h"
#include "baseodbc.h"

bool baseNarrowStringAttribute(int32_t attribute) {
  switch (attribute) {
    case SQL_ATTR_TRACEFILE:
    case SQL_ATTR_TRANSLATE_LIB:
    case SQL_ATTR_CURRENT_CATALOG:
    case 1041:
    case 1042:
    case 1045:
    case 1046:
    case 1281:
    case 1282:
    case 1283:
    case 1284:
    case 1853:
    case 1854:
    case 1862:
    case 1869:
      return true;
    default:
      return false;
  }
}
