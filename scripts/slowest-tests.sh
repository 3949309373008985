#!/usr/bin/env bash
# Prints the slowest CTest tests (whole programs or their shards) and the
# slowest GoogleTest cases inside them, from the last run in a build tree.
# Usage: scripts/slowest-tests.sh [BUILD_DIR] [COUNT]   (build-test, 10)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build-test}"
COUNT="${2:-10}"
exec python3 - "$BUILD" "$COUNT" <<'PY'
import glob, os, re, sys
import xml.etree.ElementTree as ET

build, count = sys.argv[1], int(sys.argv[2])
log = os.path.join(build, "Testing", "Temporary", "LastTest.log")
tests = []
if os.path.exists(log):
    name = None
    for line in open(log, errors="replace"):
        m = re.match(r"^\d+/\d+ Test: (\S+)", line)
        if m:
            name = m.group(1)
        m = re.match(r"^Test time = +([0-9.]+) sec", line)
        if m and name:
            tests.append((float(m.group(1)), name))
            name = None
if tests:
    print(f"Slowest CTest tests ({len(tests)} in the last run):")
    for t, n in sorted(tests, reverse=True)[:count]:
        print(f"  {t:8.1f} s  {n}")
cases = []
for f in glob.glob(os.path.join(build, "test-results", "*.xml")):
    try:
        root = ET.parse(f).getroot()
    except ET.ParseError:
        continue
    prog = os.path.splitext(os.path.basename(f))[0]
    for c in root.iter("testcase"):
        cases.append((float(c.get("time", "0")), f"{prog}: {c.get('classname')}.{c.get('name')}"))
if cases:
    print(f"Slowest test cases ({len(cases)} recorded):")
    for t, n in sorted(cases, reverse=True)[:count]:
        print(f"  {t:8.1f} s  {n}")
if not tests and not cases:
    print(f"no test results under {build}: run ctest there first")
PY
