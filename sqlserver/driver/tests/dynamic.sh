#!/bin/sh
# tdswire23's dynamic section: it needs only ICU and the C and C++ runtimes
# (and the sanitizer runtimes in a sanitizer build), exports exactly its
# ODBC functions and the version pair in VERS_3.52, and carries no symbol of
# the utility library or the framework. Usage: dynamic.sh MODULE.so
set -eu
module=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' > "$tmp/needed"
[ -s "$tmp/needed" ] || { echo "no NEEDED entries read"; exit 1; }
if grep -Ev '^(libicuuc|libicudata|libstdc\+\+|libm|libgcc_s|libc|libpthread|ld-linux-x86-64|libasan|libubsan)\.so(\.[0-9]+)*$' "$tmp/needed"; then
  echo "needed beyond ICU and the C/C++ runtimes (above)"; exit 1
fi
sort > "$tmp/want" <<'LIST'
SQLAllocHandle
SQLBindCol
SQLBindParameter
SQLBrowseConnectW
SQLCloseCursor
SQLColAttributeW
SQLConnectW
SQLCopyDesc
SQLDescribeColW
SQLDescribeParam
SQLDisconnect
SQLDriverConnectW
SQLEndTran
SQLExecDirectW
SQLExecute
SQLFetch
SQLFreeHandle
SQLFreeStmt
SQLGetData
SQLGetDescFieldW
SQLGetDescRecW
SQLGetDiagFieldW
SQLGetDiagRecW
SQLGetEnvAttr
SQLGetFunctions
SQLGetInfoW
SQLMoreResults
SQLNumParams
SQLParamData
SQLPutData
SQLNativeSqlW
SQLNumResultCols
SQLPrepareW
SQLRowCount
SQLSetDescFieldW
SQLSetDescRec
SQLSetEnvAttr
SQLColumnPrivilegesW
SQLColumnsW
SQLForeignKeysW
SQLGetTypeInfoW
SQLPrimaryKeysW
SQLProcedureColumnsW
SQLProceduresW
SQLSpecialColumnsW
SQLStatisticsW
SQLTablePrivilegesW
SQLTablesW
SQLCancel
SQLGetConnectAttrW
SQLGetStmtAttrW
SQLSetConnectAttrW
SQLSetStmtAttrW
SQLBulkOperations
SQLExtendedFetch
SQLFetchScroll
SQLGetCursorNameW
SQLSetCursorNameW
SQLSetPos
SQLSetScrollOptions
getCompanyNameString
getFileVersionString
LIST
nm -D --defined-only "$module" | awk '$2 != "A" {print $3}' | sort > "$tmp/nm"
if grep -v '@@VERS_3\.52$' "$tmp/nm"; then
  echo "symbols outside VERS_3.52 (above)"; exit 1
fi
sed 's/@@VERS_3\.52$//' "$tmp/nm" > "$tmp/names"
diff "$tmp/want" "$tmp/names" || { echo "the exports differ (< missing, > extra)"; exit 1; }
# Neither ANSI twins nor ODBC 2 handle functions, whatever joins the list.
if grep -Ex 'SQLConnect|SQLExecDirect|SQLAllocEnv|SQLAllocConnect|SQLAllocStmt|SQLError|SQLFreeEnv|SQLFreeConnect' \
  "$tmp/names"; then
  echo "functions that must not be exported (above)"; exit 1
fi
# No global of the library's or the framework's, in the whole symbol table
# (functions of the driver's namespace are mangled under tdsw).
nm "$module" | awk '{print $NF}' > "$tmp/all"
if grep -E '^(_Z[0-9]+)?(bos|zu|Zu|Base|appendPath|LoadString|IANAtoICUTable|ucnvIANAidToICUname|ConnectionTransact|ConnectionRead|ConnectionWrite|ConnectionVer|MapHostNameToAddressV4)' "$tmp/all"; then
  echo "library or framework names (above)"; exit 1
fi
echo "needs: $(tr '\n' ' ' < "$tmp/needed"); $(wc -l < "$tmp/want") exports in VERS_3.52"
