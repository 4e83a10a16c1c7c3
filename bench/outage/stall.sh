#!/usr/bin/env bash
# Runs the stalled-statement probe (stall.js) in a private network namespace,
# so that the server's port 3000 and the throw-away cluster disturb nobody.
#   bash bench/outage/stall.sh [--server PATH] [--only 1,2,3,4,5,6,7,8,9,10] [--long-hold 180]
set -euo pipefail
cd "$(dirname "$0")/../.."
exec unshare -n bash -c 'ip link set lo up && exec node bench/outage/stall.js "$@"' stall "$@"
