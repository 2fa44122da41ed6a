#!/usr/bin/env bash
# Builds the show program and runs it headless on the generated example show; prints the HTTP
# API's address, a token for this run and the curl lines that GO the show and read its status
# from another terminal. The headless show runs until it is ended (Ctrl-C). With --gui first,
# the show opens in the main window on this machine's display instead.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The show plays on this machine's sound server. Inside the build root it is reached through
# the server's socket (and cookie), which the root gets under /run/lumorin-pulse.
pulse_socket() {
  local uid=${SUDO_UID:-$(id -u)} server=${PULSE_SERVER:-} candidate
  for candidate in "${server#unix:}" "${XDG_RUNTIME_DIR:-/nonexistent}/pulse/native" \
                   "/run/user/$uid/pulse/native" /run/pulse/native /var/run/pulse/native; do
    [ -S "$candidate" ] && { echo "$candidate"; return; }
  done
  return 0
}
pulse_cookie() {
  local home candidate
  home=$(getent passwd "${SUDO_USER:-$(id -un)}" | cut -d: -f6)
  for candidate in "${PULSE_COOKIE:-}" "$home/.config/pulse/cookie" "$home/.pulse-cookie"; do
    [ -f "$candidate" ] && { echo "$candidate"; return; }
  done
  return 0
}
LUMORIN_PULSE_SOCKET=${LUMORIN_PULSE_SOCKET:-$(pulse_socket)}
LUMORIN_PULSE_COOKIE=${LUMORIN_PULSE_COOKIE:-$(pulse_cookie)}
export LUMORIN_PULSE_SOCKET LUMORIN_PULSE_COOKIE
if [ "${1:-}" = --gui ]; then
  export LUMORIN_DISPLAY=${DISPLAY:-:0} LUMORIN_X11_SOCKETS=/tmp/.X11-unix
  export LUMORIN_XAUTHORITY=${XAUTHORITY:-$HOME/.Xauthority}
fi
exec "$here/lumorin-env.sh" run scripts/inside/run-example.sh "$@"
