/*
 * Hands the command line to pkgbindMain and returns its result as exit status.
 */
#include "pkgbindrun.h"

int main(int argc, char** argv) { return pkgbindMain(argc, argv); }
