// drdawire23r: the DB2 data-source dialog. invokeBackend shows it, modal,
// on the caller's thread; the state below lives from its start to its end.
#pragma once
#include <Xm/Xm.h>

#include <cstddef>
#include <string>

#include "setupglue.h"
#include "setupkeys.h"

// The request's record and list; both belong to the dialog once handed in.
extern driverDSNName* driDsnNameL;
extern nd* keyValNodeHeadL;
// Clear text of the bind password field.
extern char* passwd;
extern int exit_code;
extern Widget shellDB2Config;
extern Widget shellModBindLogon;

// The keys in the order of writing, DSN first.
extern const SetupKey kDb2Keys[];
extern const size_t kDb2KeyCount;

// 0 after OK or Cancel, 1 after a memory failure or without a parent;
// frees the record and the list before it returns.
int invokeBackend(Widget parent, driverDSNName* record, nd* list);

// Saves the dialog: non-zero when the data source was written.
int applyAction();
// The Test Connect string over list, null after a memory failure or a
// stored password that does not decode. Values that would end or open a
// key go braced. The caller frees it (wiped: it may hold a password).
char* createConnectionString(const char* driverDescription, const nd* list);
void freeConnectionString(char* text);

// The callbacks of the buttons and of the fields that depend on others.
void btnOK_Clicked(Widget, XtPointer, XtPointer);
void btnCancel_Clicked(Widget, XtPointer, XtPointer);
void btnApply_Clicked(Widget, XtPointer, XtPointer);
void btnTestConnect_Clicked(Widget, XtPointer, XtPointer);
void btndb2modBind_Clicked(Widget, XtPointer, XtPointer);
void btnModLogin_Clicked(Widget, XtPointer, XtPointer);
void btnModCancel_Clicked(Widget, XtPointer, XtPointer);
void grantExecuteStateChanged(Widget, XtPointer, XtPointer);
void locNameOrColNameChange_Reported(Widget, XtPointer, XtPointer);
