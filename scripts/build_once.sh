# Sourced by scripts/run.sh and scripts/viewer.sh: the build they need before their first run.
# Everything it says goes to standard error, so that the callers' standard output carries only
# their own results.
#
#   build_once WHO BUILD_DIR STAMP CPU_MINUTES TARGET...
#
# WHO names the caller in its messages; STAMP is the file the caller touches after its build, so
# a caller without one builds for the first time, even in a build folder another caller set up
# (run.sh and viewer.sh share one); CPU_MINUTES is the processor time a build of the targets
# from nothing takes (measured on the development machines), from which the message estimates
# the wait on this machine's cores. The build's output goes to BUILD_DIR/.build.log; when the
# build fails, the compiler's messages in it are shown and the caller exits with status 1.

build_once() {
  local who=$1 build=$2 stamp=$3 cpu_minutes=$4
  shift 4
  local jobs minutes log status
  jobs=$(nproc 2>/dev/null || echo 2)
  minutes=$(( (cpu_minutes + jobs - 1) / jobs ))
  if [ -f "$stamp" ]; then
    echo "$who: sources changed since the last build: rebuilding $* in $build (what changed" \
         "only; a build from nothing takes about $minutes min on the $jobs cores here)" >&2
  else
    echo "$who: first run: building $* in $build, about $minutes min on the $jobs cores here" \
         "(about $cpu_minutes min of processor time); later runs start at once" >&2
  fi
  bash scripts/deps.sh
  mkdir -p "$build"
  log="$build/.build.log"
  status=0
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    echo "$who: configuring the build failed (status $status); its output: $log" >&2
    exit 1
  fi
  local configured
  configured=$(wc -l <"$log")
  cmake --build "$build" -j "$jobs" --target "$@" >>"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    # the build's own lines without ninja's progress lines, which say nothing about the
    # failure: the compiler's messages
    tail -n "+$((configured + 1))" "$log" | grep -v -E '^\[[0-9]+/[0-9]+\] ' >&2 || true
    echo "$who: the build failed (status $status); its whole output: $log" >&2
    exit 1
  fi
}
