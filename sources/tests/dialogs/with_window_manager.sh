#!/bin/sh
# Runs a command on the current (virtual) display with a window manager, so that its windows
# can become active and take the keyboard.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
sleep 1
"$@"
rc=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $rc
