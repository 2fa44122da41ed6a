#!/usr/bin/env bash
set -euo pipefail
source scripts/inside/common.sh
build_all
show=$(scripts/inside/make-example-show.sh "$BUILD_DIR/example-show")
echo "Running $show headless (Ctrl-C ends it)"
exec "$BUILD_DIR/TrevaskLumorin" --headless --project "$show" "$@"
