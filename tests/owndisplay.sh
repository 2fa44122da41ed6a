#!/bin/sh
# Runs a test program on an X display of its own. Tests that press keys into the active window
# or read pixels off the screen need a display no other test shares: on a shared display a window
# shown by a test beside them takes the keyboard focus or covers what they read.
numberFile=$(mktemp /tmp/lumorin-owndisplay.XXXXXX) || exit 1
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$numberFile" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -f "$numberFile"' EXIT INT TERM
for _ in $(seq 100); do
  [ -s "$numberFile" ] && break
  sleep 0.1
done
if [ ! -s "$numberFile" ]; then
  echo "owndisplay: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=:$(head -n1 "$numberFile")
"$@"
exit $?
