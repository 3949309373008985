/*
 * Picks the converter number for a CCSID: the fixed cases first, then the library's table, then
 * the private number range.
 */
#include "drdautil.h"

#include "zucodepage.h"

int32_t drdaCcsidToCodePage(uint16_t ccsid) {
  switch (ccsid) {
    case 1208:
      return 106;
    case 1200:
    case 1201:
    case 13488:
      return 1013;
    case 819:
      return 4;
    case 367:
      return 3;
    default:
      break;
  }
  int32_t cp = ucnvWindowsToIANA(ccsid);
  return cp == ZU_NO_CODE_PAGE ? ZU_PRIVATE_CODE_PAGE_BASE + ccsid : cp;
}
