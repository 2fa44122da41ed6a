#!/usr/bin/env bash
# Runs the show program headless on the generated example show, with its HTTP control API on
# 127.0.0.1, and prints what another terminal needs to control it: the address, the token and
# ready curl lines for GO and the status. Builds first unless LUMORIN_PROGRAM names a program
# that is built already. Arguments go to the program; --port and --token given there are the
# ones printed. Ctrl-C ends the show. With --gui as the first argument the show opens in the
# main window instead (GO with the GO button or the space bar).
set -euo pipefail
source scripts/inside/common.sh
program=${LUMORIN_PROGRAM:-}
if [ -z "$program" ]; then
  build_all
  program=$BUILD_DIR/TrevaskLumorin
fi
show=$(scripts/inside/make-example-show.sh "$BUILD_DIR/example-show")

if [ "${1:-}" = --gui ]; then
  shift
  export DISPLAY=${LUMORIN_DISPLAY:-${DISPLAY:-:0}}
  [ -f /run/lumorin-x11/Xauthority ] && export XAUTHORITY=/run/lumorin-x11/Xauthority
  if [ -S /run/lumorin-pulse/native ]; then
    export PULSE_SERVER=unix:/run/lumorin-pulse/native
    [ -f /run/lumorin-pulse/cookie ] && export PULSE_COOKIE=/run/lumorin-pulse/cookie
  fi
  echo "Opening $show in the main window (GO: the GO button or the space bar)"
  exec "$program" --project "$show" "$@"
fi

# A headless show makes no token of its own, so this run brings one; the program takes the
# first --port and --token it is given, and these are the caller's when there are any.
port=17840
token=
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    --port) port=${args[i + 1]:-$port} ;;
    --token) token=${args[i + 1]:-} ;;
  esac
done
[ -n "$token" ] || token=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')

# The sound server handed into the build root by scripts/run-example.sh, when there is one.
if [ -S /run/lumorin-pulse/native ]; then
  export PULSE_SERVER=unix:/run/lumorin-pulse/native
  [ -f /run/lumorin-pulse/cookie ] && export PULSE_COOKIE=/run/lumorin-pulse/cookie
elif [ -z "${PULSE_SERVER:-}" ]; then
  echo "No sound server found for this user (PulseAudio or PipeWire): the show runs silent;" \
       "the status says so under \"soundCards\" until one is there."
fi

api=http://127.0.0.1:$port/api/v1
cat <<TEXT
Running $show headless (Ctrl-C ends it)
HTTP control API: $api
Token: $token
GO (starts the armed cue), from another terminal:
  curl -s -H 'Authorization: Bearer $token' -H 'Content-Type: application/json' -d '{"action":"play"}' $api/players/1/command
Status:
  curl -s -H 'Authorization: Bearer $token' $api/status
TEXT
exec "$program" --headless --port "$port" --token "$token" --project "$show" "$@"
