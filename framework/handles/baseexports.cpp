// The ODBC functions this framework build exports through a driver module:
// what SQLGetFunctions answers unless the driver says otherwise.
#include "baseexports.h"

#define BASE_CASE_ALL(id) case id:
#if WD_BASE_UTF16
#define BASE_CASE_WIDE(id) case id:
#else
#define BASE_CASE_WIDE(id)
#endif

bool baseExportsFunction(uint16_t functionId) {
  // A switch: an id listed twice does not compile.
  switch (functionId) {
#define BASE_EXPORT(name, id, build) BASE_CASE_##build(id)
#include "baseexports.def"
#undef BASE_EXPORT
    return true;
    default:
      return false;
  }
}
