// The About page of the data-source dialogs: the driver library's file
// name, version, date and size, its maker and four logos.
#pragma once
#include <Xm/Xm.h>

const int SETUP_ABOUT_TEXT_SIZE = 512;
const int SETUP_ABOUT_DATE_SIZE = 50;

extern char fileName[SETUP_ABOUT_TEXT_SIZE];
extern char fileDate[SETUP_ABOUT_DATE_SIZE];
extern char fileSize[SETUP_ABOUT_DATE_SIZE];
extern char CompanyName[SETUP_ABOUT_TEXT_SIZE];
extern char FileVersion[SETUP_ABOUT_TEXT_SIZE];
extern char compAddr1[SETUP_ABOUT_TEXT_SIZE];
extern char compAddr2[SETUP_ABOUT_TEXT_SIZE];

// The form "AboutForm" on the notebook (a page when it is a notebook), or
// null after the out-of-memory dialog.
Widget createAbtForm(Widget notebook, const char* driverLibraryPath);
// Fills the data above; 0 when the file's date and size were read.
int setAboutInfo(const char* driverLibraryPath);
// The library's getCompanyNameString and getFileVersionString into the two
// buffers (SETUP_ABOUT_TEXT_SIZE bytes each, both required), empty when
// missing. The library is found as configured libraries are (a relative
// path holding '/' is refused), loaded for the call only, under an error
// list of its own.
void getCompNameAndVersion(const char* libraryPath, char* company, char* version, int suffix);
// The text of the library's getFileVersionString, null without it.
const char* getVersion(void* library);
// XpmCreatePixmapFromData with the widget's visual, colormap and depth;
// its result (XpmSuccess is 0).
int getKWIconIPixmap(Widget widget, Pixmap* pixmap, const char* const* xpm);
