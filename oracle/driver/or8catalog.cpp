// The DBA probe of the catalog functions: a describe of the DBA catalog
// view on a cursor of its own, which tells whether the DBA_ views can be
// read without running anything.
#include "or8catalogsql.h"
#include "or8connection.h"
#include "ttcconndata.h"
#include "ttcstmt.h"
#include "zuerror.h"

int getDbaStatus(Or8Connection* c, const unsigned short* catalog, bool* useDba) {
  const bool link = catalog && *catalog && !(catalog[0] == '%' && catalog[1] == 0);
  if (!link && !c->probeNeeded) {
    *useDba = c->dbaViewsUsable;
    return 0;
  }
  ZuStringW text;
  if (or8DbaProbeSql(catalog, &text)) return 1;
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  const ZUSIZE_T before = list ? list->getCount() : 0;
  const bool pending = list && list->isMemoryPending();
  TTCStmt* stmt = nullptr;
  int failed = c->executeOracleStmt(&stmt, text.data, static_cast<uint32_t>(text.length), 0, 1);
  if (stmt && c->closeStmt(&stmt)) failed = 1;
  // Only what the probe posted goes; warnings of the call stay.
  if (list) {
    while (list->getCount() > before) {
      ZuError* e = list->errorAt(list->getCount() - 1);
      list->removeAtIndex(list->getCount() - 1);
      if (e && !e->isStatic()) delete e;
    }
    list->cursor = 0;
    if (!pending) list->listFlags &= static_cast<unsigned char>(~ZuErrorList::MemoryPending);
  }
  *useDba = !failed;
  if (!link) {
    c->probeNeeded = false;
    c->dbaViewsUsable = *useDba;
  }
  return 0;
}

Or8CatalogSettings or8CatalogSettingsOf(const Or8Connection& c, bool useDba) {
  Or8CatalogSettings s;
  s.serverVersion = c.connData ? c.connData->serverVersion : 0;
  s.useDba = useDba;
  s.ignoreCatalogEscapes = c.ignoreCatalogEscapes;
  s.reportRecycleBin = c.reportRecycleBin;
  s.ignoreDbaPrivileges = c.ignoreDbaPrivileges;
  s.columnsAsChar = c.columnsAsChar;
  s.catalogIncludesSynonyms = c.catalogIncludesSynonyms;
  s.useCurrentSchema = c.useCurrentSchema;
  s.catalogOptions = c.catalogOptions;
  s.logonUser = c.userId.data;
  return s;
}
