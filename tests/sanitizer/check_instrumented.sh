#!/usr/bin/env bash
# Every unit of the test executables of a sanitized build is instrumented by both sanitizers: an
# inline function or template that a test unit and a library both emit is linked from one of the
# copies, so an uninstrumented test unit would run library code unwatched. An object built with
# AddressSanitizer calls its runtime's __asan_init from its constructor; whether a unit was built
# with UndefinedBehaviorSanitizer shows only in its compile command (a unit with nothing to check
# calls none of its handlers), so the build's compile_commands.json must give each unit
# -fsanitize with both "address" and "undefined", and no -fno-sanitize that takes a check away.
# usage: check_instrumented.sh BUILD_DIR TARGET...
set -uo pipefail
build=$1
shift
fail=0
total=0

# The objects on standard input, one a line, each followed by what its compile command lacks
# ("" when nothing): "OBJECT<tab>LACK".
read -r -d '' lacks <<'EOF'
import json
import os
import shlex
import sys

try:
    with open(sys.argv[1], encoding="utf-8") as f:
        entries = json.load(f)
except (OSError, ValueError) as e:
    entries = []
    print("FAIL: no compile commands: %s" % e, file=sys.stderr)
commands = {}
for e in entries:
    words = e.get("arguments") or shlex.split(e.get("command", ""))
    # the object: "output" where the generator writes it, else the command's -o
    out = e.get("output") or next((b for a, b in zip(words, words[1:]) if a == "-o"), None)
    if out:
        commands[os.path.abspath(os.path.join(e["directory"], out))] = words
for line in sys.stdin:
    obj = line.rstrip("\n")
    words = commands.get(os.path.abspath(obj))
    if words is None:
        print("%s\tno compile command" % obj)
        continue
    on, taken = set(), []
    for word in words:
        if word.startswith("-fsanitize="):
            on.update(word.split("=", 1)[1].split(","))
        elif word.startswith("-fno-sanitize="):
            for name in word.split("=", 1)[1].split(","):
                on.discard(name)
                taken.append(name)
                if name == "all":
                    on.clear()
    lack = [s for s in ("address", "undefined") if s not in on]
    lack += ["-fno-sanitize=" + t for t in taken if t not in ("address", "undefined", "all")]
    print("%s\t%s" % (obj, " ".join(lack)))
EOF
sanitizers_of() { /usr/bin/python3 -c "$lacks" "$build/compile_commands.json"; }

for target in "$@"; do
  dir=$(find "$build" -type d -name "$target.dir" -path '*/CMakeFiles/*' | head -n 1)
  objects=0
  plain=0
  while IFS=$'\t' read -r obj lack; do
    objects=$((objects + 1))
    # (grep reads all of nm's output: with -q an early end would fail the pipe)
    if [ "$(nm -u "$obj" | grep -c ' __asan_init$')" -ne 1 ]; then
      echo "FAIL: $target: ${obj#"$build"/} calls no __asan_init"
      plain=$((plain + 1))
    elif [ -n "$lack" ]; then
      echo "FAIL: $target: ${obj#"$build"/} built without: $lack"
      plain=$((plain + 1))
    fi
  done < <(find "${dir:-/nonexistent}" -name '*.o' 2>/dev/null | sanitizers_of)
  if [ "$objects" -eq 0 ]; then
    echo "FAIL: $target: no objects under $build"
    fail=1
  fi
  [ "$plain" -eq 0 ] || fail=1
  echo "$target: $objects units, $plain without both sanitizers"
  total=$((total + objects))
done
[ "$total" -gt 0 ] || fail=1
exit $fail
