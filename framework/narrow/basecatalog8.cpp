// Catalog helpers of the 8-bit build: result rows hold UTF-16 text while
// the search arguments stay 8-bit.
#include "basecatalog.h"
#include "baseconn.h"
#include "basestmt.h"
#include "zuerror.h"
#include "zumemory.h"

// Answers 1 for a match. An absent pattern matches everything, even a null value, while a null
// value matches no given pattern.
int BaseCatalogInfo::checkColumn(const unsigned short* value, const unsigned char* pattern, uint16_t isPattern) {
  if (!pattern) return 1;
  if (!value) return 0;
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  // Remembered so that only errors posted by the conversion are taken back.
  const ZUSIZE_T before = list ? list->getCount() : 0;
  unsigned short* wide = nullptr;
  uint32_t units = 0;
  const int32_t from = statement->appUnicodeType == 3 ? 106 : statement->connection->appCodePage;
  if (statement->connection->convertToUTF16(from, pattern, SQL_NTS, &wide, &units)) {
    // A pattern that cannot be converted just matches nothing: its errors are removed down to the
    // earlier count, and static ones are not deleted.
    while (list && list->getCount() > before) {
      ZuError* e = list->removeLastError();
      if (e && !e->isStatic()) delete e;
    }
    ramFree(wide);
    return 0;
  }
  const int match = baseCheckCatalogColumn(statement, value, wide, isPattern);
  ramFree(wide);
  return match;
}
