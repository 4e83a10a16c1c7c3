#!/usr/bin/env bash
# Installs the Debian and npm packages the project needs. Idempotent; run as root.
#   install-deps.sh            everything: the server, its tests, benchmarks and fuzzing
#   install-deps.sh --server   only what building and running the server needs
set -euo pipefail
cd "$(dirname "$0")/.."

# Building and running the server; node and npm fetch the documentation
# viewer's files that the server embeds.
packages=(
  g++ cmake make pkg-config
  libboost-dev libpq-dev nlohmann-json3-dev libfmt-dev
  postgresql
  nodejs npm
)
case "${1:-}" in
  --server) ;;
  "") packages+=(
        libgtest-dev libgmock-dev libbenchmark-dev
        postgresql-contrib
        chromium
        clang libclang-rt-14-dev
      ) ;;
  *) echo "usage: $0 [--server]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A machine that already has Node.js from elsewhere needs no Debian node.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
read -r -a missing <<<"${missing[*]:-}"
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages: the documentation viewer's files, the live-channel tests and
# the API document's tests (OpenAPI and JSON Schema validators). Installed when
# node_modules is missing or package.json / package-lock.json changed since the
# last install (a stamp of their contents: a directory's time says nothing),
# from the local cache where it has them. Without network npm fails within
# seconds instead of retrying each package for minutes.
if [ -f package.json ]; then
  stamp=node_modules/.tolvane-installed
  want=$(cat package.json package-lock.json 2>/dev/null | sha256sum | cut -d' ' -f1)
  if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
    echo "Installing npm packages"
    options=(--prefer-offline --no-audit --no-fund --loglevel=error
             --fetch-retries=1 --fetch-retry-mintimeout=2000 --fetch-retry-maxtimeout=5000 --fetch-timeout=30000)
    if [ -f package-lock.json ]; then npm ci "${options[@]}"; else npm install "${options[@]}"; fi
    echo "$want" >"$stamp"
  fi
fi
