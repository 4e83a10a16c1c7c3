#!/usr/bin/env bash
# Runs the database outage probe (outage.js) in a private network namespace,
# so that the server's port 3000 and the throw-away cluster disturb nobody.
#   bash bench/outage/outage.sh [--seconds 40] [--down-at 15] [--down-for 10] [--server PATH]
set -euo pipefail
cd "$(dirname "$0")/../.."
exec unshare -n bash -c 'ip link set lo up && exec node bench/outage/outage.js "$@"' outage "$@"
