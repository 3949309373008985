// Text types of the framework build: UTF-16 units in wdbase16, bytes in
// wdbase8. Code of both builds names its internal text through these.
#pragma once
#include "zuscanner.h"
#include "zustring.h"
#include "zustringw.h"
#include "zuvalueparser.h"

#ifndef WD_BASE_UTF16
#error "WD_BASE_UTF16 comes with the framework archive that is linked"
#endif

struct BaseTextTraits {
#if WD_BASE_UTF16
  typedef unsigned short Unit;
  typedef ZuSubStringW View;
  typedef ZuStringW String;
  typedef ZuScannerW Scanner;
  typedef ZuValueParserW Parser;
#else
  typedef unsigned char Unit;
  typedef ZuSubString View;
  typedef ZuString String;
  typedef ZuScanner Scanner;
  typedef ZuValueParser Parser;
#endif
};
