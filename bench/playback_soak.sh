#!/usr/bin/env bash
# A long headless show on a null sink, pinned to a set of cores, with the machine loaded beside
# it (see bench/soak/playbacksoak.cpp for what it plays and judges). Run it in the build root:
#
#   scripts/lumorin-env.sh run bench/playback_soak.sh [--minutes 60] [--cores 0-3] [--busy 4] [--program PATH]
#
# --cores: the cores the show, its sound server and the busy threads share (taskset);
# --busy: threads computing without pause beside the show, on those cores;
# --window-minutes: how often the report is given (10);
# --program: the show program to soak instead of this build's (a copy of another build's, to
#   compare two builds on the same machine one after the other).
# The program is copied first, so that a build during the soak leaves the running show alone.
# The report goes to stdout and to build/playback-soak-<time>.log.
set -euo pipefail
source scripts/inside/common.sh
minutes=60 cores=0-3 busy=4 window=10 program=
while [ $# -gt 0 ]; do
  case $1 in
    --minutes) minutes=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --busy) busy=$2; shift 2 ;;
    --window-minutes) window=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
cmake --build "$BUILD_DIR" -j "$JOBS" --target playback_soak TrevaskLumorin >/dev/null
start_test_services
copy=$(mktemp -d /tmp/lumorin-soak.XXXXXX)
cp "${program:-$BUILD_DIR/TrevaskLumorin}" "$copy/TrevaskLumorin"
log=$BUILD_DIR/playback-soak-$(date -u +%Y%m%dT%H%M%S).log
echo "soak pinned to cores $cores, load average now: $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$log"
status=0
taskset -c "$cores" "$BUILD_DIR/bench/playback_soak" --program "$copy/TrevaskLumorin" --minutes "$minutes" --busy "$busy" --window-minutes "$window" \
  | tee -a "$log" || status=$?
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$log"
rm -rf "$copy"
exit "$status"
