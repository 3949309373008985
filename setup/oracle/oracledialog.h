// orawire23r: the Oracle data-source dialog over the shared key table
// engine; six pages, the Security page of kind 2, three keys in stored
// form.
#pragma once
#include <Xm/Xm.h>

#include "tabledialog.h"

// Keys of the table, and so the length of each array over them.
constexpr size_t kOracleKeyCount = 47;

extern char iniids[kOracleKeyCount][50];
extern int32_t idtype[kOracleKeyCount];
extern Widget iddlgname[kOracleKeyCount];
extern Widget oraclewp;

extern const TableDialog kOracleDialog;

// 1 at once without a display, else 0 after OK or Cancel and 1 after a
// memory failure; the record and the list are freed before it returns.
int invokeBackend(Widget parent, driverDSNName* record, nd* list);

// Host, port, SID and service name against server name and TNSNames file:
// the two groups exclude each other, and so do SID and service name.
void stdConn_ChangeReported(Widget, XtPointer, XtPointer);

void btnOK_Clicked(Widget, XtPointer, XtPointer);
void btnCancel_Clicked(Widget, XtPointer, XtPointer);
void btnApply_Clicked(Widget, XtPointer, XtPointer);
void btnTestConnect_Clicked(Widget, XtPointer, XtPointer);
