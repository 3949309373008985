// Extended tracing of the XA entries through an external trace library: the
// [ODBC] trace settings, loading and unloading the library, and the
// transaction identifier written through it.
#pragma once
#include <cstdint>

#if __has_include(<xa.h>)
#include <xa.h>
#endif
#ifndef XIDDATASIZE
// The X/Open XA identifier as a transaction manager on this platform passes
// it (no system header declares it here): long fields, 8 bytes on LP64.
#define XIDDATASIZE 128
#define MAXGTRIDSIZE 64
#define MAXBQUALSIZE 64
struct xid_t {
  long formatID;
  long gtrid_length;
  long bqual_length;
  char data[XIDDATASIZE];
};
typedef struct xid_t XID;
#endif

typedef int16_t (*BaseTraceOpenLogFile)(char* logFile, char* buffer, uint32_t size);
typedef void (*BaseTraceCloseLogFile)();
typedef int32_t (*BaseTraceVersion)();
typedef void (*BaseTraceEntryPoint)();

// A loaded trace library: its entries in this order (the last five null
// when it lacks them), then the work area its log was opened with, which
// lives as long as the library is loaded.
struct BaseTraceLibrary {
  BaseTraceOpenLogFile TraceOpenLogFile;
  BaseTraceCloseLogFile TraceCloseLogFile;
  BaseTraceVersion TraceVersion;
  void* handle;
  BaseTraceEntryPoint kwTraceEntry;
  BaseTraceEntryPoint kwTraceExit;
  BaseTraceEntryPoint kwTraceData;
  BaseTraceEntryPoint kwTraceInit;
  BaseTraceEntryPoint kwSetTraceLevel;
  char work[1000];
};

// One traced object's state, owned by its user.
struct __trcState {
  uint16_t active;
  BaseTraceLibrary* library;
};

const int BASE_TRACE_NAME_SIZE = 256;

// The process-wide settings, as SetTraceOption last read them.
struct BaseTraceSettings {
  uint16_t level;    // 2: extended tracing asked for
  uint16_t options;  // 1, 2 or 3; 0 when off
  char file[BASE_TRACE_NAME_SIZE];
  char library[BASE_TRACE_NAME_SIZE];
};

// Reads Trace, TraceFile, TraceDll and TraceOptions of [ODBC] in .odbc.ini
// (every connection's constructor does). Another thread may be reading the
// settings: they are stored whole under the trace lock.
void SetTraceOption();
// A consistent copy, taken under the trace lock.
void baseGetTraceSettings(BaseTraceSettings* out);

// 0 when the library (named as configuration names libraries) is loaded,
// at least version 1000 and its log open; 1 otherwise, tracing off and
// nothing posted (a memory error when the record cannot be allocated).
int LoadTraceDll(__trcState* state, char* logFile, unsigned char* libraryName);
// Closes the log and unloads the library; the state is no longer active.
void FreeTraceDll(__trcState* state);
// Both names of 1 to 1024 bytes: 0 when tracing started, else 1.
int FInitTrace(__trcState* state, unsigned char* logFile, unsigned long logFileLength, unsigned char* libraryName,
               unsigned long libraryNameLength);
// on: 1 when tracing started, else 0; off: unloads, 0.
int BaseTraceControl(__trcState* state, char* logFile, unsigned long logFileLength, unsigned char* libraryName,
                     unsigned long libraryNameLength, int on);
// Level 2 with a log file starts tracing and marks the state active. 1 for
// a null state, else 0.
int basicTraceSetup(__trcState* state, unsigned long level, char* logFile, unsigned long logFileLength,
                    unsigned char* libraryName, unsigned long libraryNameLength);
// Writes the identifier's fields through TraceExtendedData: 1 when the
// state is null or not active, else 0. An identifier whose lengths do not
// fit its data (each 0..64, together 128) writes "xid: invalid".
int traceXid(__trcState* state, unsigned char* context, xid_t* xid);

// Provided by the driver that traces its XA entries: formats one line
// through the library's kwTraceData; nothing without one.
void TraceExtendedData(__trcState* state, unsigned char* context, char* format, ...);
