// tdswire23r: the SQL Server data-source dialog over the shared key table
// engine; three pages and About, toggles stored "YES" / "NO".
#pragma once
#include <Xm/Xm.h>

#include "tabledialog.h"

extern char iniids[16][30];
extern int32_t idtype[16];
extern Widget iddlgname[16];
extern Widget sqlserverwp;

extern const TableDialog kSqlServerDialog;

// 1 at once without a display, else 0 after OK or Cancel and 1 after a
// memory failure; the record and the list are freed before it returns.
int invokeBackend(Widget parent, driverDSNName* record, nd* list);

void btnOK_Clicked(Widget, XtPointer, XtPointer);
void btnCancel_Clicked(Widget, XtPointer, XtPointer);
void btnApply_Clicked(Widget, XtPointer, XtPointer);
void btnTestConnect_Clicked(Widget, XtPointer, XtPointer);
