# Shared by the scripts that run inside the build environment.
BUILD_DIR=${LUMORIN_BUILD_DIR:-build}
# Channel order of the eight-channel test sink; tests record its monitor with the same map.
export LUMORIN_NULL8_CHANNEL_MAP=front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right
JOBS=${LUMORIN_JOBS:-$(nproc)}

build_all() {
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD_DIR" -j "$JOBS"
}

# A display and sound cards for the tests: Xvfb and a PulseAudio daemon with two null sinks, a
# stereo one and an eight-channel one for channel routing. The eight-channel sink lists its
# channels in Qt's 7.1 order, so that device channel n of a stream is channel n of the sink and
# of its monitor, without PulseAudio remixing by position.
# Settings and caches of the tests go to a throw-away home, never the user's own.
start_test_services() {
  export LUMORIN_TEST_HOME=$(mktemp -d /tmp/lumorin-test-home.XXXXXX)
  export HOME=$LUMORIN_TEST_HOME XDG_CONFIG_HOME=$LUMORIN_TEST_HOME/config
  export XDG_RUNTIME_DIR=$LUMORIN_TEST_HOME/run XDG_CACHE_HOME=$LUMORIN_TEST_HOME/cache
  export XDG_DATA_HOME=$LUMORIN_TEST_HOME/data
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  # Xvfb picks a free display itself: runs side by side on one machine each have their own /tmp
  # but share the abstract X sockets, so a display number chosen here could be taken already.
  local numberFile=$LUMORIN_TEST_HOME/display
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$numberFile" >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do
    [ -s "$numberFile" ] && break
    sleep 0.1
  done
  export DISPLAY=:$(head -n1 "$numberFile")
  pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    --load="module-null-sink sink_name=lumorin_null sink_properties=device.description=LumorinNull" \
    --load="module-null-sink sink_name=lumorin_null8 channels=8 rate=48000 channel_map=$LUMORIN_NULL8_CHANNEL_MAP sink_properties=device.description=LumorinNull8" \
    --load="module-native-protocol-unix" >/dev/null 2>&1 &
  PULSE_PID=$!
  for _ in $(seq 50); do
    pactl info >/dev/null 2>&1 && xdpyinfo_ok && break
    sleep 0.1
  done
  trap stop_test_services EXIT
}

xdpyinfo_ok() { [ -S "/tmp/.X11-unix/X${DISPLAY#:}" ]; }

stop_test_services() {
  kill "$PULSE_PID" "$XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$LUMORIN_TEST_HOME"
}
