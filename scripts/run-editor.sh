#!/usr/bin/env bash
# Installs what is missing, builds (Release) and starts the editor.
# Arguments are passed to the editor, e.g. --db my.db
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --target sonorquill-editor -j"$(nproc)"
exec "$root/build/bin/sonorquill-editor" "$@"
