#!/usr/bin/env bash
# A long maintenance statement in the middle of a race: the laps table held
# under an ACCESS EXCLUSIVE lock for 60 s (outage.js --lock).
#   bash bench/outage/lock.sh [--server PATH]
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash bench/outage/outage.sh --seconds 100 --down-at 15 --down-for 60 --lock "$@"
