// A small transaction manager for the tests: it loads a module as a
// transaction manager does, asks it for its switch and drives the branch
// entries, on the calling thread or on threads of its own.
#pragma once
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "or8xadefs.h"

class XaHarness {
 public:
  // The module stays loaded for the process, as under a transaction
  // manager: its per-thread records live as long as it.
  XaHarness() = default;
  XaHarness(const XaHarness&) = delete;
  XaHarness& operator=(const XaHarness&) = delete;

  // The module's switch: empty on success, else the reason.
  std::string load(const char* path) {
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return dlerror();
    auto get = reinterpret_cast<OraGetXaSwitch>(dlsym(handle_, "GetXaSwitch_"));
    if (!get) return "no GetXaSwitch_";
    if (get(0, &sw) != 0 || !sw) return "GetXaSwitch_ failed";
    return "";
  }
  void* symbol(const char* name) const { return dlsym(handle_, name); }

  // An identifier as a transaction manager builds one.
  static XID xid(long formatId, const std::string& gtrid, const std::string& bqual) {
    XID x;
    memset(&x, 0, sizeof x);
    x.formatID = formatId;
    x.gtrid_length = static_cast<long>(gtrid.size());
    x.bqual_length = static_cast<long>(bqual.size());
    memcpy(x.data, gtrid.data(), gtrid.size());
    memcpy(x.data + gtrid.size(), bqual.data(), bqual.size());
    return x;
  }

  int open(const std::string& info, int rmid) { return sw->xa_open_entry(const_cast<char*>(info.c_str()), rmid, TMNOFLAGS); }
  int close(int rmid) { return sw->xa_close_entry(const_cast<char*>(""), rmid, TMNOFLAGS); }
  int start(XID& x, int rmid, long flags = TMNOFLAGS) { return sw->xa_start_entry(&x, rmid, flags); }
  int end(XID& x, int rmid, long flags = TMSUCCESS) { return sw->xa_end_entry(&x, rmid, flags); }
  int prepare(XID& x, int rmid) { return sw->xa_prepare_entry(&x, rmid, TMNOFLAGS); }
  int commit(XID& x, int rmid, long flags = TMNOFLAGS) { return sw->xa_commit_entry(&x, rmid, flags); }
  int rollback(XID& x, int rmid) { return sw->xa_rollback_entry(&x, rmid, TMNOFLAGS); }
  int forget(XID& x, int rmid) { return sw->xa_forget_entry(&x, rmid, TMNOFLAGS); }
  int recover(XID* xids, long count, int rmid, long flags) { return sw->xa_recover_entry(xids, count, rmid, flags); }

  xa_switch_t* sw = nullptr;

 private:
  void* handle_ = nullptr;
};
