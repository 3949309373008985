// Help of the data-source dialogs: the driver's HelpRootDirectory of
// .odbcinst.ini as a "File:///" URL handed to the help-launch kit.
#pragma once
#include <Xm/Xm.h>

const int SETUP_MSG_NO_HELP_TITLE = 1525;
const int SETUP_MSG_NO_HELP = 1526;

// Shows the topic of the driver's help, or, when the driver has no help
// directory, the 1526 message in a dialog over parent (none without one).
void zuDisplayHelp(const char* driverDescription, const char* topic, Widget parent = nullptr);
void zuDisplayHelp2(const char* directory, const char* context, const char* topic);
// 0 with the URL in buffer (cut to size), 1 when there is no buffer, no
// store or no directory.
int zuFindHelpRoot(const char* driverDescription, char* buffer, int size);
