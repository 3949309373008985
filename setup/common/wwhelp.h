// The help-launch kit's three calls, as the dialogs make them. This stand-in
// records each call and, when WD_HELP_BROWSER names a program, opens the
// topic in it (an argument vector, never a shell).
#pragma once
#include <string>

int WWHelp_Startup(const char* url);
int WWHelp_DisplayHelp(const char* context, const char* topic);
int WWHelp_Shutdown();

// The calls made so far, one line each ("Startup(url)", "DisplayHelp(c,t)",
// "Shutdown()"); wwHelpForget empties the record.
std::string wwHelpCalls();
void wwHelpForget();
