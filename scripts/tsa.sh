#!/usr/bin/env bash
# Clang's thread-safety analysis over the product (libraries and programs,
# no tests), failing on any finding: every field that names its lock
# (ZV_GUARDED_BY) and every function that names the lock its caller holds
# (ZV_REQUIRES) is checked against the locks held where it is used.
# Only the compiler's front end runs (-fsyntax-only): the analysis needs no
# object files, and without code generation and links the check costs a
# fraction of a build, so CI (.ci/run) affords it on every run.
# The configured tree lives in build/clang-tsa (ZV_BUILD_DIR chooses
# another); ZV_LINT_JOBS sets how many files are checked at once (default
# 3, the share of a build on a shared machine).  Only the analysis fails:
# clang's other warnings differ from GCC's, which the test build holds to
# -Werror.  Arguments are regular expressions that limit the check to
# matching files, e.g. scripts/tsa.sh av_com/net/ while converting a folder.
# Every run also checks the cases in tests/scripts/tsa: each says on its
# first line whether the analysis must refuse it (an unguarded read, a read
# after unique_lock::unlock, a wait predicate without ZV_REQUIRES) or accept
# it, so a set-up that stops finding anything fails instead of passing.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"

build="${ZV_BUILD_DIR:-$top/build/clang-tsa}"
jobs="${ZV_LINT_JOBS:-3}"
command -v clang++ >/dev/null || { echo "tsa: clang++ not found (scripts/setup.sh --tests installs clang)" >&2; exit 2; }
command -v python3 >/dev/null || { echo "tsa: python3 not found (scripts/setup.sh --tests installs it)" >&2; exit 2; }

# Configured on every run: the file list comes from the compile commands,
# and a source added since the last configure must be checked too.
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= \
  -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF -DZV_WERROR=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror=thread-safety" >/dev/null
echo "tsa: thread-safety analysis in $build"

# The sources include what Qt's moc and uic write: run them as the build
# would, but straight from their settings, since the build's own step waits
# for every library its target links to be compiled first.
while IFS= read -r info; do
  dir="$(dirname "$(dirname "$(dirname "$info")")")"
  if ! (cd "$dir" && cmake -E cmake_autogen "$info" "") >"$build/tsa-generate.log" 2>&1; then
    tail -40 "$build/tsa-generate.log"
    echo "tsa: Qt's code generators failed" >&2
    exit 1
  fi
done < <(find "$build" -name AutogenInfo.json -path '*_autogen.dir/*')

# Every compile of the product's own folders, front end only.
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
python3 - "$build/compile_commands.json" "$top" "$jobs" "$@" >"$log" 2>&1 <<'PY' || status=$?
import glob, json, os, re, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

commands, top, jobs, wanted = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
ours = re.compile(re.escape(top) + r"/(av_com|sdk|app|server|tools)/.*\.(cpp|cc|c)$")
every = json.load(open(commands))
entries = [e for e in every if ours.match(e["file"])]
if wanted:
    entries = [e for e in entries if any(re.search(w, e["file"]) for w in wanted)]

# The analysis must be able to fail: each case in tests/scripts/tsa says on
# its first line whether it is refused or accepted, and is checked with the
# flags of a file of the lock's own library.
template = next(e for e in every if e["file"].endswith("/av_com/comHelper/ZVLog.cpp"))
cases = []
for path in sorted(glob.glob(os.path.join(top, "tests/scripts/tsa/*.cpp"))):
    first = open(path, encoding="utf-8").readline()
    expect = re.match(r"// (refused|accepted):", first)
    if not expect:
        print(f"{path}: the first line says neither '// refused:' nor '// accepted:'")
        sys.exit(1)
    case = dict(template)
    if "arguments" in case:
        case["arguments"] = [path if a == template["file"] else a for a in case["arguments"]]
    else:
        case["command"] = case["command"].replace(template["file"], path)
    case["file"] = path
    cases.append((case, expect.group(1)))

def check(entry):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a == "-o":
            skip = True
            continue
        if a in ("-c", "-MD") or a.startswith("-MF") or a.startswith("-MT"):
            if a in ("-MF", "-MT"):
                skip = True
            continue
        out.append(a)
    # A launcher (ccache) caches no front-end run: call the compiler itself.
    while out and not re.search(r"clang", out[0]):
        out.pop(0)
    r = subprocess.run(out + ["-fsyntax-only"], cwd=entry["directory"],
                       capture_output=True, text=True)
    return entry["file"], r.returncode, r.stderr

failed = 0
with ThreadPoolExecutor(max_workers=jobs) as pool:
    for name, code, err in pool.map(check, entries):
        if code != 0:
            failed += 1
            print(err, end="")
    wrong = 0
    for (case, expect), (name, code, err) in zip(cases, pool.map(check, [c for c, _ in cases])):
        refused = code != 0 and "-Wthread-safety" in err
        if (expect == "refused") != refused or (expect == "accepted" and code != 0):
            wrong += 1
            print(f"error: the case {os.path.relpath(name, top)} should be {expect}, "
                  f"but the analysis {'refused' if code else 'accepted'} it")
            print(err, end="")
if not cases:
    print("error: no case of tests/scripts/tsa was found")
    wrong = 1
print(f"checked {len(entries)} files, {failed} with findings; "
      f"{len(cases) - wrong} of {len(cases)} cases as expected")
sys.exit(1 if failed or wrong else 0)
PY
if [ "$status" -ne 0 ]; then
  grep -B2 -A6 'error' "$log" | grep -v '^checked ' | head -300
  tail -1 "$log"
  echo "tsa: the thread-safety analysis failed" >&2
  exit 1
fi
tail -1 "$log"
echo "tsa: no findings"
