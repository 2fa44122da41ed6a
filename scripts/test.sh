#!/usr/bin/env bash
# Builds everything and runs every test under CTest, in the build environment.
#   scripts/test.sh [ctest arguments...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$here/lumorin-env.sh" run scripts/inside/test.sh "$@"
