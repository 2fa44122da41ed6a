#!/usr/bin/env bash
# Build environment of the show program.
#
# The programs need Qt 6.8. When the machine has it (qmake6/qtpaths6 reporting 6.8 or newer and
# the multimedia, shader-tools and declarative modules), commands run natively. Otherwise they run
# inside a Debian 13 root kept outside the checkout, created once and reused afterwards.
#
#   scripts/lumorin-env.sh prepare            create or update the root (idempotent)
#   scripts/lumorin-env.sh run CMD [ARG...]   run a command in the build environment, in the checkout
set -euo pipefail

ROOT_DIR=${LUMORIN_ROOT_DIR:-/var/cache/trevask-lumorin/trixie-root}
CCACHE_DIR_HOST=${LUMORIN_CCACHE_DIR:-/var/cache/trevask-lumorin/ccache}
CHECKOUT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Keep in step with what the sources use; a change here reinstalls on the next prepare.
PACKAGES=(g++ cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-private-dev qt6-multimedia-dev qt6-declarative-dev qt6-declarative-private-dev
  qt6-shadertools-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtmultimedia qt6-qpa-plugins libxcb-cursor0
  libxkbcommon-dev libasound2-dev libzip-dev libbenchmark-dev libavcodec-dev libavformat-dev libavutil-dev libswscale-dev ffmpeg xvfb xauth libgl1-mesa-dri mesa-vulkan-drivers
  libpulse-dev pulseaudio pulseaudio-utils sox fonts-dejavu-core ca-certificates tshark iproute2 curl dbus-daemon
  chromium unzip jq)

log() { printf '[lumorin-env] %s\n' "$*" >&2; }

native_qt_ok() {
  command -v qtpaths6 >/dev/null 2>&1 || return 1
  local v; v=$(qtpaths6 --qt-query QT_VERSION 2>/dev/null) || return 1
  local major=${v%%.*} rest=${v#*.}; local minor=${rest%%.*}
  [ "$major" -gt 6 ] || { [ "$major" -eq 6 ] && [ "$minor" -ge 8 ]; } || return 1
  local libdir; libdir=$(qtpaths6 --qt-query QT_INSTALL_LIBS)
  for m in Multimedia ShaderTools Quick; do
    [ -d "$libdir/cmake/Qt6$m" ] || return 1
  done
  command -v cmake >/dev/null && command -v ffmpeg >/dev/null && command -v Xvfb >/dev/null
}

packages_stamp() { printf '%s\n' "${PACKAGES[@]}" | sha256sum | cut -c1-16; }

prepare_root() {
  local stamp="$ROOT_DIR/.lumorin-packages-$(packages_stamp)"
  [ -e "$stamp" ] && return 0
  # One preparation at a time; several checkouts may share the root.
  mkdir -p "$(dirname "$ROOT_DIR")"
  exec 9>"$(dirname "$ROOT_DIR")/.prepare.lock"
  flock 9
  # The lock is the preparation's alone: the command that runs afterwards must not hold it.
  [ -e "$stamp" ] && { exec 9>&-; return 0; }
  if ! command -v debootstrap >/dev/null 2>&1; then
    log "installing debootstrap on the host"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
  fi
  if [ ! -x "$ROOT_DIR/usr/bin/apt-get" ] || [ ! -e "$ROOT_DIR/.lumorin-bootstrapped" ]; then
    log "creating Debian 13 root in $ROOT_DIR"
    rm -rf "$ROOT_DIR"; mkdir -p "$ROOT_DIR"
    debootstrap --variant=minbase trixie "$ROOT_DIR" >/dev/null
    touch "$ROOT_DIR/.lumorin-bootstrapped"
  fi
  cp /etc/resolv.conf "$ROOT_DIR/etc/resolv.conf" 2>/dev/null || true
  log "installing build packages into the root"
  # wireshark-common asks whether non-root users may capture; the tests capture as root, so the
  # answer is no, given up front so that the install never waits for a terminal.
  in_root_raw / bash -c "echo 'wireshark-common wireshark-common/install-setuid boolean false' | debconf-set-selections \
    && apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ${PACKAGES[*]} >/dev/null"
  touch "$stamp"
  exec 9>&-
}

# Runs a command in the root inside a private mount namespace, so no mount outlives it.
in_root_raw() {
  local workdir=$1; shift
  mkdir -p "$CCACHE_DIR_HOST" "$ROOT_DIR/ccache"
  unshare --mount --propagation private bash -c '
    set -e
    root=$1 checkout=$2 ccache=$3 workdir=$4; shift 4
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/tmp"
    mount -t sysfs sysfs "$root/sys" 2>/dev/null || true
    mkdir -p "$root$checkout"
    mount --bind "$checkout" "$root$checkout"
    mount --bind "$ccache" "$root/ccache"
    # The host sound server, for a show that plays to it (scripts/run-example.sh).
    if [ -S "${LUMORIN_PULSE_SOCKET:-}" ]; then
      mkdir -p "$root/run/lumorin-pulse"
      mount -t tmpfs tmpfs "$root/run/lumorin-pulse"
      touch "$root/run/lumorin-pulse/native"
      mount --bind "$LUMORIN_PULSE_SOCKET" "$root/run/lumorin-pulse/native"
      if [ -f "${LUMORIN_PULSE_COOKIE:-}" ]; then
        touch "$root/run/lumorin-pulse/cookie"
        mount --bind "$LUMORIN_PULSE_COOKIE" "$root/run/lumorin-pulse/cookie"
      fi
    fi
    # The host X display, for a show run with its window (scripts/run-example.sh --gui).
    if [ -d "${LUMORIN_X11_SOCKETS:-}" ]; then
      mkdir -p "$root/tmp/.X11-unix"
      mount --bind "$LUMORIN_X11_SOCKETS" "$root/tmp/.X11-unix"
      if [ -f "${LUMORIN_XAUTHORITY:-}" ]; then
        mkdir -p "$root/run/lumorin-x11"
        mount -t tmpfs tmpfs "$root/run/lumorin-x11"
        touch "$root/run/lumorin-x11/Xauthority"
        mount --bind "$LUMORIN_XAUTHORITY" "$root/run/lumorin-x11/Xauthority"
      fi
    fi
    # Only the LUMORIN_* variables of the caller cross into the root.
    passed=()
    while IFS= read -r line; do passed+=("$line"); done < <(env | grep -E "^LUMORIN_[A-Z0-9_]*=" || true)
    exec chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
      LANG=C.UTF-8 CCACHE_DIR=/ccache CCACHE_BASEDIR="$checkout" CCACHE_NOHASHDIR=true CI="${CI:-}" TERM="${TERM:-dumb}" "${passed[@]}" \
      bash -c "cd \"\$0\" && exec \"\$@\"" "$workdir" "$@"
  ' lumorin-root "$ROOT_DIR" "$CHECKOUT" "$CCACHE_DIR_HOST" "$workdir" "$@"
}

run_in_env() {
  if native_qt_ok; then
    cd "$CHECKOUT" && exec "$@"
  fi
  prepare_root
  in_root_raw "$CHECKOUT" "$@"
}

case "${1:-}" in
  prepare) native_qt_ok && { log "native Qt is new enough"; exit 0; }; prepare_root ;;
  run) shift; run_in_env "$@" ;;
  *) echo "usage: $0 prepare | run CMD [ARG...]" >&2; exit 2 ;;
esac
