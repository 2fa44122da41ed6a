#!/usr/bin/env bash
# Builds the show program and runs it headless on the generated example show. The headless
# show runs until it is ended (Ctrl-C).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$here/lumorin-env.sh" run scripts/inside/run-example.sh "$@"
