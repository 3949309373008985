// The X/Open XA records and codes as a transaction manager on this platform
// passes them: XID fields and flags are long (8 bytes here), so an XID is
// 152 bytes and the switch holds a 32-byte name, two longs and ten entries.
#pragma once
#include <cstdint>

#include "basetrace.h"

#ifndef RMNAMESZ
#define RMNAMESZ 32
#endif

struct xa_switch_t {
  char name[RMNAMESZ];
  long flags;
  long version;
  int (*xa_open_entry)(char* info, int rmid, long flags);
  int (*xa_close_entry)(char* info, int rmid, long flags);
  int (*xa_start_entry)(XID* xid, int rmid, long flags);
  int (*xa_end_entry)(XID* xid, int rmid, long flags);
  int (*xa_rollback_entry)(XID* xid, int rmid, long flags);
  int (*xa_prepare_entry)(XID* xid, int rmid, long flags);
  int (*xa_commit_entry)(XID* xid, int rmid, long flags);
  int (*xa_recover_entry)(XID* xids, long count, int rmid, long flags);
  int (*xa_forget_entry)(XID* xid, int rmid, long flags);
  int (*xa_complete_entry)(int* handle, int* result, int rmid, long flags);
};

static_assert(sizeof(XID) == 152, "an XID of three longs and 128 data bytes");
static_assert(sizeof(xa_switch_t) == 32 + 2 * sizeof(long) + 10 * sizeof(void*), "the switch layout");

enum : long {
  TMNOFLAGS = 0x00000000L,
  TMJOIN = 0x00200000L,
  TMENDRSCAN = 0x00800000L,
  TMSTARTRSCAN = 0x01000000L,
  TMSUSPEND = 0x02000000L,
  TMSUCCESS = 0x04000000L,
  TMRESUME = 0x08000000L,
  TMFAIL = 0x20000000L,
  TMONEPHASE = 0x40000000L,
};

enum : int {
  XA_OK = 0,
  XA_RDONLY = 3,
  XA_HEURMIX = 5,
  XA_HEURRB = 6,
  XA_HEURCOM = 7,
  XA_HEURHAZ = 8,
  XAER_RMERR = -3,
  XAER_NOTA = -4,
  XAER_INVAL = -5,
  XAER_PROTO = -6,
  XAER_RMFAIL = -7,
};

extern "C" {
typedef int (*OraGetXaSwitch)(long unused, xa_switch_t** out);
}
