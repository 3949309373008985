#!/bin/sh
# drdawire23's dynamic symbols: exactly these names, each in VERS_3.52, as
# both nm and objdump read them. Usage: exports.sh MODULE.so
set -eu
module=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sort > "$tmp/want" <<'LIST'
ConfigDSN
ConfigFileDSN
SQLAllocHandle
SQLBindCol
SQLBindParameter
SQLBrowseConnectW
SQLBulkOperations
SQLCancel
SQLCloseCursor
SQLColAttributeW
SQLColumnsW
SQLConnectW
SQLCopyDesc
SQLDescribeColW
SQLDescribeParam
SQLDisconnect
SQLDriverConnectW
SQLEndTran
SQLExecDirectW
SQLExecute
SQLExtendedFetch
SQLFetch
SQLFetchScroll
SQLForeignKeysW
SQLFreeHandle
SQLFreeStmt
SQLGetConnectAttrW
SQLGetCursorNameW
SQLGetData
SQLGetDescFieldW
SQLGetDescRecW
SQLGetDiagFieldW
SQLGetDiagRecW
SQLGetEnvAttr
SQLGetFunctions
SQLGetInfoW
SQLGetStmtAttrW
SQLGetTypeInfoW
SQLMoreResults
SQLNativeSqlW
SQLNumParams
SQLNumResultCols
SQLParamData
SQLPrepareW
SQLPrimaryKeysW
SQLProcedureColumnsW
SQLProceduresW
SQLPutData
SQLRowCount
SQLSetConnectAttrW
SQLSetCursorNameW
SQLSetDescFieldW
SQLSetDescRec
SQLSetEnvAttr
SQLSetPos
SQLSetScrollOptions
SQLSetStmtAttrW
SQLSpecialColumnsW
SQLStatisticsW
SQLTablesW
createPackage
getCompanyNameString
getFileVersionString
LIST
# nm: NAME@@VERS_3.52 for every definition; the version node itself is the
# one absolute symbol.
nm -D --defined-only "$module" | awk '$2 != "A" {print $3}' | sort > "$tmp/nm"
if grep -v '@@VERS_3\.52$' "$tmp/nm"; then
  echo "symbols outside VERS_3.52 (above)"; exit 1
fi
sed 's/@@VERS_3\.52$//' "$tmp/nm" > "$tmp/nmnames"
diff "$tmp/want" "$tmp/nmnames" || { echo "nm: the exports differ (< missing, > extra)"; exit 1; }
nm -D --defined-only "$module" | awk '$2 == "A" {print $3}' > "$tmp/abs"
[ "$(cat "$tmp/abs")" = "VERS_3.52" ] || { echo "absolute symbols: $(cat "$tmp/abs")"; exit 1; }
# objdump: defined entries of the dynamic table, with their version column.
objdump -T "$module" | awk '/^[0-9a-f]+ / && $0 !~ /\*UND\*/ {print $(NF-1), $NF}' | sort -k2 > "$tmp/od"
awk '$2 != "VERS_3.52" && $1 != "VERS_3.52" {print}' "$tmp/od" | grep -v '^Base ' | grep . && {
  echo "objdump: entries outside VERS_3.52 (above)"; exit 1; }
awk '$1 == "VERS_3.52" && $2 != "VERS_3.52" {print $2}' "$tmp/od" | sort > "$tmp/odnames"
diff "$tmp/want" "$tmp/odnames" || { echo "objdump: the exports differ (< missing, > extra)"; exit 1; }
for absent in SQLColumnPrivilegesW SQLTablePrivilegesW SQLConnect SQLDriverConnect SQLGetInfo SQLGetDiagRec; do
  if grep -qx "$absent" "$tmp/nmnames"; then echo "$absent is exported"; exit 1; fi
done
echo "$(wc -l < "$tmp/want") exports, all in VERS_3.52"
