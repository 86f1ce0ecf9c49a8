#!/usr/bin/env bash
# check_instrumented.sh fails on every unit that lacks a sanitizer: one small unit a target in a
# stand-in build folder (the layout and compile_commands.json a CMake build writes), built with
# both sanitizers (passes), AddressSanitizer alone, UndefinedBehaviorSanitizer alone, neither,
# or both with one undefined-behaviour check taken away (each fails), and a unit the compile
# commands do not name (fails).
# usage: check_instrumented_guard.sh [CXX]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cxx=${1:-g++}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/unit.cpp" <<'EOF'
int scaled(int a, int b) { return a * b; }
EOF

# target flags expected-status expected-text
cases=(
  "both|-fsanitize=address,undefined -fno-sanitize-recover=undefined|0|1 units, 0 without"
  "address_alone|-fsanitize=address|1|built without: undefined"
  "address_then_undefined|-fsanitize=address -fsanitize=undefined|0|1 units, 0 without"
  "undefined_alone|-fsanitize=undefined|1|calls no __asan_init"
  "neither|-O2|1|calls no __asan_init"
  "check_taken_away|-fsanitize=address,undefined -fno-sanitize=signed-integer-overflow|1|built without: -fno-sanitize=signed-integer-overflow"
  "undefined_taken_away|-fsanitize=address,undefined -fno-sanitize=undefined|1|built without: undefined"
)
{
  echo "["
  sep=""
  for c in "${cases[@]}"; do
    IFS='|' read -r target flags _ _ <<<"$c"
    mkdir -p "$tmp/CMakeFiles/$target.dir"
    obj="CMakeFiles/$target.dir/unit.cpp.o"
    # shellcheck disable=SC2086
    "$cxx" $flags -c "$tmp/unit.cpp" -o "$tmp/$obj" || exit 1
    # as CMake writes them with Ninja: the object named only by the command's -o
    printf '%s{"directory": "%s", "command": "%s %s -o %s -c %s", "file": "%s"}\n' \
      "$sep" "$tmp" "$cxx" "$flags" "$obj" "$tmp/unit.cpp" "$tmp/unit.cpp"
    sep=","
  done
  echo "]"
} >"$tmp/compile_commands.json"
# a unit the compile commands do not name
mkdir -p "$tmp/CMakeFiles/unnamed.dir"
cp "$tmp/CMakeFiles/both.dir/unit.cpp.o" "$tmp/CMakeFiles/unnamed.dir/unit.cpp.o"
cases+=("unnamed||1|no compile command")

failures=0
for c in "${cases[@]}"; do
  IFS='|' read -r target _ want text <<<"$c"
  out=$(bash "$here/check_instrumented.sh" "$tmp" "$target" 2>&1)
  status=$?
  if [ "$status" -eq "$want" ] && [[ $out == *"$text"* ]]; then
    echo "ok   $target: status $status"
  else
    echo "FAIL $target: status $status (want $want and \"$text\"): $out"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
