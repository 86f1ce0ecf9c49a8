#!/bin/sh
# Runs one test on a virtual display of its own (Xvfb), with the openbox window manager when
# --wm is given:
#     on_display.sh [--wm] [--screen WxHxD] [--needs PROGRAM]... COMMAND [ARG]...
# A listing of GoogleTest cases (--gtest_list_tests) needs no display and runs directly. A
# program the test needs that is missing here skips the test (status 77), except where every
# test must run (CI=true, or KIV_REQUIRE_CORPUS as .ci/run sets it): there it fails.
# The server picks its own free display number (-displayfd): xvfb-run -a guesses one from the
# lock files, which two tests starting at once can both take.
set -u

required_here() {
  case "${CI:-}" in true | 1) return 0 ;; esac
  case "${KIV_REQUIRE_CORPUS:-}" in "" | 0) return 1 ;; esac
  return 0
}

wm=0
screen=1280x1024x24
needs=Xvfb
while [ $# -gt 0 ]; do
  case "$1" in
  --wm) wm=1; needs="$needs openbox"; shift ;;
  --screen) screen=$2; shift 2 ;;
  --needs) needs="$needs $2"; shift 2 ;;
  *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "on_display.sh: no command" >&2; exit 2; }

for a in "$@"; do
  [ "$a" = "--gtest_list_tests" ] && exec "$@"
done

missing=
for p in $needs; do
  command -v "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  if required_here; then
    echo "on_display.sh: missing$missing, which this test needs here (CI)" >&2
    exit 1
  fi
  echo "on_display.sh: missing$missing: test skipped" >&2
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-display-XXXXXX") || exit 1
xvfb=
wmpid=
child=
cleanup() {
  [ -n "$child" ] && kill "$child" 2>/dev/null && wait "$child" 2>/dev/null
  [ -n "$wmpid" ] && kill "$wmpid" 2>/dev/null && wait "$wmpid" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap 'cleanup; exit 143' TERM INT HUP
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
# the server writes its display number once it accepts connections
tries=0
until [ -s "$work/display" ]; do
  tries=$((tries + 1))
  if ! kill -0 "$xvfb" 2>/dev/null || [ $tries -gt 600 ]; then
    echo "on_display.sh: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    cleanup
    exit 1
  fi
  sleep 0.05
done
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY
unset XAUTHORITY
if [ $wm = 1 ]; then
  # the window manager first, so that windows can become active and take the keyboard
  openbox --sm-disable >/dev/null 2>&1 &
  wmpid=$!
  sleep 1
fi
# in the background, so that a signal (ctest's time limit) reaches the trap at once
"$@" &
child=$!
wait "$child"
rc=$?
child=
cleanup
exit $rc
