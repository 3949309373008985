// A driver module's exported ODBC functions against what its own
// SQLGetFunctions answers: every exported ODBC function must be answered as
// supported, and every function answered as supported must be exported.
// Usage: wdexportcheck <module.so>. Prints each disagreement; exit 1 on any.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Every ODBC function by its name without the W suffix.
const std::map<std::string, int> kFunctions = {
    {"SQLAllocConnect", SQL_API_SQLALLOCCONNECT},
    {"SQLAllocEnv", SQL_API_SQLALLOCENV},
    {"SQLAllocHandle", SQL_API_SQLALLOCHANDLE},
    {"SQLAllocHandleStd", SQL_API_SQLALLOCHANDLESTD},
    {"SQLAllocStmt", SQL_API_SQLALLOCSTMT},
    {"SQLBindCol", SQL_API_SQLBINDCOL},
    {"SQLBindParam", SQL_API_SQLBINDPARAM},
    {"SQLBindParameter", SQL_API_SQLBINDPARAMETER},
    {"SQLBrowseConnect", SQL_API_SQLBROWSECONNECT},
    {"SQLBulkOperations", SQL_API_SQLBULKOPERATIONS},
    {"SQLCancel", SQL_API_SQLCANCEL},
    {"SQLCloseCursor", SQL_API_SQLCLOSECURSOR},
    {"SQLColAttribute", SQL_API_SQLCOLATTRIBUTE},
    {"SQLColAttributes", SQL_API_SQLCOLATTRIBUTES},
    {"SQLColumnPrivileges", SQL_API_SQLCOLUMNPRIVILEGES},
    {"SQLColumns", SQL_API_SQLCOLUMNS},
    {"SQLConnect", SQL_API_SQLCONNECT},
    {"SQLCopyDesc", SQL_API_SQLCOPYDESC},
    {"SQLDataSources", SQL_API_SQLDATASOURCES},
    {"SQLDescribeCol", SQL_API_SQLDESCRIBECOL},
    {"SQLDescribeParam", SQL_API_SQLDESCRIBEPARAM},
    {"SQLDisconnect", SQL_API_SQLDISCONNECT},
    {"SQLDriverConnect", SQL_API_SQLDRIVERCONNECT},
    {"SQLDrivers", SQL_API_SQLDRIVERS},
    {"SQLEndTran", SQL_API_SQLENDTRAN},
    {"SQLError", SQL_API_SQLERROR},
    {"SQLExecDirect", SQL_API_SQLEXECDIRECT},
    {"SQLExecute", SQL_API_SQLEXECUTE},
    {"SQLExtendedFetch", SQL_API_SQLEXTENDEDFETCH},
    {"SQLFetch", SQL_API_SQLFETCH},
    {"SQLFetchScroll", SQL_API_SQLFETCHSCROLL},
    {"SQLForeignKeys", SQL_API_SQLFOREIGNKEYS},
    {"SQLFreeConnect", SQL_API_SQLFREECONNECT},
    {"SQLFreeEnv", SQL_API_SQLFREEENV},
    {"SQLFreeHandle", SQL_API_SQLFREEHANDLE},
    {"SQLFreeStmt", SQL_API_SQLFREESTMT},
    {"SQLGetConnectAttr", SQL_API_SQLGETCONNECTATTR},
    {"SQLGetConnectOption", SQL_API_SQLGETCONNECTOPTION},
    {"SQLGetCursorName", SQL_API_SQLGETCURSORNAME},
    {"SQLGetData", SQL_API_SQLGETDATA},
    {"SQLGetDescField", SQL_API_SQLGETDESCFIELD},
    {"SQLGetDescRec", SQL_API_SQLGETDESCREC},
    {"SQLGetDiagField", SQL_API_SQLGETDIAGFIELD},
    {"SQLGetDiagRec", SQL_API_SQLGETDIAGREC},
    {"SQLGetEnvAttr", SQL_API_SQLGETENVATTR},
    {"SQLGetFunctions", SQL_API_SQLGETFUNCTIONS},
    {"SQLGetInfo", SQL_API_SQLGETINFO},
    {"SQLGetStmtAttr", SQL_API_SQLGETSTMTATTR},
    {"SQLGetStmtOption", SQL_API_SQLGETSTMTOPTION},
    {"SQLGetTypeInfo", SQL_API_SQLGETTYPEINFO},
    {"SQLMoreResults", SQL_API_SQLMORERESULTS},
    {"SQLNativeSql", SQL_API_SQLNATIVESQL},
    {"SQLNumParams", SQL_API_SQLNUMPARAMS},
    {"SQLNumResultCols", SQL_API_SQLNUMRESULTCOLS},
    {"SQLParamData", SQL_API_SQLPARAMDATA},
    {"SQLParamOptions", SQL_API_SQLPARAMOPTIONS},
    {"SQLPrepare", SQL_API_SQLPREPARE},
    {"SQLPrimaryKeys", SQL_API_SQLPRIMARYKEYS},
    {"SQLProcedureColumns", SQL_API_SQLPROCEDURECOLUMNS},
    {"SQLProcedures", SQL_API_SQLPROCEDURES},
    {"SQLPutData", SQL_API_SQLPUTDATA},
    {"SQLRowCount", SQL_API_SQLROWCOUNT},
    {"SQLSetConnectAttr", SQL_API_SQLSETCONNECTATTR},
    {"SQLSetConnectOption", SQL_API_SQLSETCONNECTOPTION},
    {"SQLSetCursorName", SQL_API_SQLSETCURSORNAME},
    {"SQLSetDescField", SQL_API_SQLSETDESCFIELD},
    {"SQLSetDescRec", SQL_API_SQLSETDESCREC},
    {"SQLSetEnvAttr", SQL_API_SQLSETENVATTR},
    {"SQLSetParam", SQL_API_SQLSETPARAM},
    {"SQLSetPos", SQL_API_SQLSETPOS},
    {"SQLSetScrollOptions", SQL_API_SQLSETSCROLLOPTIONS},
    {"SQLSetStmtAttr", SQL_API_SQLSETSTMTATTR},
    {"SQLSetStmtOption", SQL_API_SQLSETSTMTOPTION},
    {"SQLSpecialColumns", SQL_API_SQLSPECIALCOLUMNS},
    {"SQLStatistics", SQL_API_SQLSTATISTICS},
    {"SQLTablePrivileges", SQL_API_SQLTABLEPRIVILEGES},
    {"SQLTables", SQL_API_SQLTABLES},
    {"SQLTransact", SQL_API_SQLTRANSACT}};

// The defined global functions of the module's dynamic symbol table.
bool dynamicFunctions(const char* path, std::vector<std::string>* out) {
  // Reads section headers from the file itself rather than the loaded image, since the dynamic
  // loader gives no list of a module's symbols. Returns false when the file can't be opened,
  // mapped or parsed, and appends to out without clearing it.
  int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  // A file shorter than an ELF header is turned away before it is mapped, because the header
  // fields are read straight from the mapping below.
  if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < sizeof(Elf64_Ehdr)) {
    close(fd);
    return false;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid after its descriptor is closed, so closing here covers both the failed
  // and the successful mmap.
  close(fd);
  if (map == MAP_FAILED) return false;
  const auto* base = static_cast<const unsigned char*>(map);
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
  // Only 64-bit ELF is accepted, as the Elf64 structures fix the field offsets. A zero e_shoff
  // means the file has no section header table, and the whole table must end within the file
  // before any entry of it is read.
  bool ok = memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_ident[EI_CLASS] == ELFCLASS64 &&
            eh->e_shoff && eh->e_shoff + eh->e_shnum * sizeof(Elf64_Shdr) <= size;
  if (ok) {
    const auto* sh = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
    ok = false;
    for (unsigned i = 0; i < eh->e_shnum; i++) {
      // For a SHT_DYNSYM section sh_link is the index of the string table holding its names, so it
      // must be below e_shnum before it is used as an index.
      if (sh[i].sh_type != SHT_DYNSYM || sh[i].sh_link >= eh->e_shnum) continue;
      const Elf64_Shdr& strings = sh[sh[i].sh_link];
      // Symbols and names must both lie inside the mapping. Leaving the loop here keeps ok false,
      // so the caller reports an unreadable table instead of an empty one.
      if (sh[i].sh_offset + sh[i].sh_size > size || strings.sh_offset + strings.sh_size > size) break;
      const auto* sym = reinterpret_cast<const Elf64_Sym*>(base + sh[i].sh_offset);
      const char* names = reinterpret_cast<const char*>(base + strings.sh_offset);
      // The entry count comes from the section size: 240 bytes hold 10 symbols of 24 bytes each.
      // Entry 0 is the reserved null symbol, which the undefined-section test below drops.
      for (size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Sym); k++) {
        const unsigned bind = ELF64_ST_BIND(sym[k].st_info);
        // Undefined entries are functions the module imports, not ones it offers. Weak definitions
        // count as exports because dlsym finds them like global ones. A name offset beyond the
        // string table is skipped.
        if (sym[k].st_shndx == SHN_UNDEF || ELF64_ST_TYPE(sym[k].st_info) != STT_FUNC ||
            (bind != STB_GLOBAL && bind != STB_WEAK) || sym[k].st_name >= strings.sh_size)
          continue;
        // The vector holds std::string copies, so the names stay usable after the munmap below.
        out->push_back(names + sym[k].st_name);
      }
      // A table that was read but holds no matching function is still a success with nothing
      // appended.
      ok = true;
      break;
    }
  }
  munmap(map, size);
  return ok;
}

// The function id of an ODBC export (W form or not), or -1 for a name that
// is no ODBC function.
int functionId(const std::string& name) {
  // The full name is tried before a trailing W is dropped. "SQLTablesW" is not in the map, so
  // "SQLTables" is looked up and gives SQL_API_SQLTABLES; "SQLTablesA" matches neither way and
  // gives -1.
  auto it = kFunctions.find(name);
  if (it == kFunctions.end() && name.size() > 1 && name.back() == 'W') it = kFunctions.find(name.substr(0, name.size() - 1));
  return it == kFunctions.end() ? -1 : it->second;
}

// Casts the address dlsym finds to the function pointer type F. The type is not checked against
// the module, so F must match the real signature, and the result is null for a missing name.
template <class F>
F symbol(void* module, const char* name) {
  return reinterpret_cast<F>(dlsym(module, name));
}

}  // namespace

// Collects the exports from the file first, then loads the module and asks it about each function
// id, and compares the two by id. Returns 0 when they agree, 1 on a disagreement or a module that
// can't be examined, and 2 when no module is given.
int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <module.so> [function exported but answered as unsupported ...]\n", argv[0]);
    return 2;
  }
  const char* path = argv[1];
  const char* file = strrchr(path, '/') ? strrchr(path, '/') + 1 : path;
  std::vector<std::string> symbols;
  if (!dynamicFunctions(path, &symbols)) {
    fprintf(stderr, "%s: no dynamic symbol table could be read\n", file);
    return 1;
  }
  int failures = 0;
  // Arguments after the module path name exports that are expected to be answered as unsupported.
  // They are compared with the exported name as it stands, W included. With no such arguments the
  // range is empty.
  std::set<std::string> unsupported(argv + 2, argv + argc);
  std::map<int, std::string> exported;  // function id -> an exported name
  for (const std::string& s : symbols) {
    if (s.compare(0, 3, "SQL") != 0) continue;
    int id = functionId(s);
    if (id < 0) {
      printf("%s: %s is exported but is no ODBC function\n", file, s.c_str());
      failures++;
      continue;
    }
    // The W form and the plain form share one id, so a module exporting both gets a single entry
    // carrying the name met last. The final count is therefore of functions, not of symbols.
    exported[id] = s;
  }

  // RTLD_NOW resolves the module's undefined functions at load, so a missing one fails here with a
  // dlerror text and not in the middle of a later call. RTLD_LOCAL keeps its SQL names out of the
  // global scope.
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    fprintf(stderr, "%s: %s\n", file, dlerror());
    return 1;
  }
  // These pointers lead straight into the module with no driver manager between, so the answers
  // compared below are the driver's own.
  auto alloc = symbol<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*)>(module, "SQLAllocHandle");
  auto freeHandle = symbol<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE)>(module, "SQLFreeHandle");
  auto setEnv = symbol<SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER)>(module, "SQLSetEnvAttr");
  auto getFunctions = symbol<SQLRETURN (*)(SQLHDBC, SQLUSMALLINT, SQLUSMALLINT*)>(module, "SQLGetFunctions");
  if (!alloc || !freeHandle || !setEnv || !getFunctions) {
    printf("%s: SQLAllocHandle, SQLFreeHandle, SQLSetEnvAttr and SQLGetFunctions must be exported\n", file);
    return 1;
  }
  SQLHANDLE env = SQL_NULL_HANDLE, dbc = SQL_NULL_HANDLE;
  // The order matters: ODBC wants the version set on an environment before a connection is
  // allocated from it, and || stops at the first failure. The connection is only allocated, never
  // connected, when SQLGetFunctions is asked.
  if (alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS ||
      setEnv(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0) != SQL_SUCCESS ||
      alloc(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) {
    printf("%s: no environment and connection could be allocated\n", file);
    return 1;
  }
  // One bit per function id, 16 ids to a word. Starting from zero makes a call that writes nothing
  // read as no function supported.
  std::vector<SQLUSMALLINT> words(SQL_API_ODBC3_ALL_FUNCTIONS_SIZE, 0);
  if (getFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, words.data()) != SQL_SUCCESS) {
    printf("%s: SQLGetFunctions(SQL_API_ODBC3_ALL_FUNCTIONS) failed\n", file);
    failures++;
  }
  // Ids from the name table and ids set in the bitmap are merged, so a bit for an id the table
  // doesn't know is examined too.
  std::set<int> ids;
  for (const auto& f : kFunctions) ids.insert(f.second);
  // Covers each bit of the bitmap. Id 1011, for example, is bit 3 of word 63, as 63 * 16 + 3 =
  // 1011.
  for (int id = 0; id < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16; id++)
    if (SQL_FUNC_EXISTS(words.data(), id) == SQL_TRUE) ids.insert(id);
  if (SQL_FUNC_EXISTS(words.data(), SQL_API_ALL_FUNCTIONS) == SQL_TRUE) {
    printf("%s: the bitmap answers id 0, which names no function\n", file);
    failures++;
  }
  // For this id SQLGetFunctions would fill 100 words, while the loop below passes room for one.
  ids.erase(SQL_API_ALL_FUNCTIONS);  // asked one at a time it is the 100-entry array
  for (int id : ids) {
    const bool inBitmap = SQL_FUNC_EXISTS(words.data(), id) == SQL_TRUE;
    // The start value is neither SQL_TRUE nor SQL_FALSE, so a call that reports success without
    // writing an answer is not taken as supported.
    SQLUSMALLINT one = 0xEEEE;
    const bool single = getFunctions(dbc, static_cast<SQLUSMALLINT>(id), &one) == SQL_SUCCESS && one == SQL_TRUE;
    auto e = exported.find(id);
    // The name for messages is the exported one, else one from the table, else plain "function".
    // Where two table names share an id, as SQLColAttribute and SQLColAttributes do, the later in
    // map order is shown.
    std::string name = e != exported.end() ? e->second : "";
    if (name.empty())
      for (const auto& f : kFunctions)
        if (f.second == id) name = f.first;
    if (name.empty()) name = "function";
    // This check is independent of those below, so one id can be counted twice: an export answered
    // supported alone but unsupported in the bitmap gives two messages.
    if (inBitmap != single) {
      printf("%s: %s (id %d) is answered %s one at a time and %s in the bitmap\n", file, name.c_str(), id,
             single ? "supported" : "unsupported", inBitmap ? "supported" : "unsupported");
      failures++;
    }
    // The exception holds only for an exported function. If the bitmap answers such a function as
    // supported, that is a disagreement as well, so an outdated argument is noticed.
    const bool allowed = e != exported.end() && unsupported.count(e->second);
    if (allowed && inBitmap) {
      printf("%s: %s (id %d) is answered as supported, the module says it is not\n", file, name.c_str(), id);
      failures++;
    } else if (e != exported.end() && !inBitmap && !allowed) {
      printf("%s: %s (id %d) is exported but answered as unsupported\n", file, name.c_str(), id);
      failures++;
    } else if (e == exported.end() && (inBitmap || single)) {
      printf("%s: %s (id %d) is answered as supported but not exported\n", file, name.c_str(), id);
      failures++;
    }
  }
  // The connection belongs to the environment and has to be freed before it.
  freeHandle(SQL_HANDLE_DBC, dbc);
  freeHandle(SQL_HANDLE_ENV, env);
  // Left loaded: what the module keeps per thread stays reachable.
  printf("%s: %zu ODBC functions exported, %d disagreements\n", file, exported.size(), failures);
  return failures ? 1 : 0;
}
