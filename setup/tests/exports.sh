#!/bin/sh
# A module's dynamic symbols: exactly the names given, each in VERS_3.52, as
# both nm and objdump read them. Usage: exports.sh MODULE.so NAME...
set -eu
module=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for n in "$@"; do echo "$n"; done | sort > "$tmp/want"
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
objdump -T "$module" | awk '/^[0-9a-f]+ / && $0 !~ /\*UND\*/ {print $(NF-1), $NF}' | sort -k2 > "$tmp/od"
awk '$2 != "VERS_3.52" && $1 != "VERS_3.52" {print}' "$tmp/od" | grep -v '^Base ' | grep . && {
  echo "objdump: entries outside VERS_3.52 (above)"; exit 1; }
awk '$1 == "VERS_3.52" && $2 != "VERS_3.52" {print $2}' "$tmp/od" | sort > "$tmp/odnames"
diff "$tmp/want" "$tmp/odnames" || { echo "objdump: the exports differ (< missing, > extra)"; exit 1; }
echo "$(wc -l < "$tmp/want") exports, all in VERS_3.52"
