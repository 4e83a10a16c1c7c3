#!/usr/bin/env bash
# Debian packages the read-API benchmark needs besides the project's own
# (scripts/install-deps.sh): the HTTP load generator, curl and jq. pgbench
# comes with the postgresql packages. Idempotent; run as root.
set -euo pipefail
packages=(wrk curl jq iproute2 util-linux)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
