#!/usr/bin/env bash
set -euo pipefail
source scripts/inside/common.sh
build_all
start_test_services
cd "$BUILD_DIR"
ctest --output-on-failure -j "$JOBS" "$@"
