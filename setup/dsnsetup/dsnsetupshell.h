// wddsnsetup's application: the locale, the display and the shell whose
// widget the installer is handed as its window handle.
#pragma once
#include <X11/Intrinsic.h>

// Sets the locale from the environment, opens the display (DISPLAY, or
// -display in argv) and returns a realized, unmapped application shell whose
// texts draw in a font set of the locale, so that UTF-8 text (typed, stored
// or the dialogs' own) shows as itself. Null when the display cannot be
// opened.
Widget dsnSetupShell(int* argc, char** argv);

// The fallback resources the shell's application context is given.
extern const char* const kDsnSetupFallbacks[];
