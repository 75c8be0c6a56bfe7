#!/usr/bin/env bash
# Installs whatever Debian packages of scripts/packages.txt are missing.
# Node.js and npm come with the machine; they are installed only when absent.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done < "$here/packages.txt"
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [[ $(id -u) -ne 0 ]] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The independent QOA decoder of the interop tests, at a pinned version, in
# the checkout (the tests never install anything themselves).
qoa_npm="$here/../.deps/npm"
qoa_version="1.0.1"
if ! grep -qs "\"version\": \"$qoa_version\"" "$qoa_npm/node_modules/qoa-format/package.json"; then
  mkdir -p "$qoa_npm"
  # Without it the interop tests say so and skip; nothing else needs it.
  npm install --silent --no-audit --no-fund --prefix "$qoa_npm" "qoa-format@$qoa_version" >/dev/null ||
    echo "warning: npm package qoa-format@$qoa_version not installed; the QOA interop tests will skip" >&2
fi
