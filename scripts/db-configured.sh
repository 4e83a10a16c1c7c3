#!/usr/bin/env bash
# Succeeds when the server, started in the working directory, would find its
# database configured: a PG* variable (PGHOST, PGUSER, PGPASSWORD, PGPORT,
# PGDATABASE) in the environment, or in the .env file it loads. That file is the
# first .env in the working directory or a parent, read only when every line
# reads: a malformed file is ignored as a whole (and the server says so).
set -euo pipefail
shopt -s extglob
export LC_ALL=C

pg_variable='^PG(HOST|USER|PASSWORD|PORT|DATABASE)$'
key_syntax='^[A-Za-z0-9_.-]+$'
# A quoted value: only a comment may follow the closing quote.
double_quoted='^"([^"\\]|\\.)*"[[:blank:]'$'\r'']*(#.*)?$'
single_quoted="^'[^']*'[[:blank:]"$'\r'"]*(#.*)?$"

trim() { local s=${1##+([[:blank:]$'\r'])}; printf '%s' "${s%%+([[:blank:]$'\r'])}"; }

# Succeeds when FILE reads whole and sets one of the PG* variables.
dotenv_configures() {
  local line key value sets=1
  [ -r "$1" ] || return 1
  while IFS= read -r line || [ -n "$line" ]; do
    line=$(trim "$line")
    if [ -z "$line" ] || [[ $line = '#'* ]]; then continue; fi
    if [[ $line = 'export '* ]]; then line=$(trim "${line#export }"); fi
    [[ $line = *=* ]] || return 1
    key=$(trim "${line%%=*}") value=$(trim "${line#*=}")
    [[ $key =~ $key_syntax ]] || return 1
    case $value in
      \"*) [[ $value =~ $double_quoted ]] || return 1 ;;
      \'*) [[ $value =~ $single_quoted ]] || return 1 ;;
    esac
    if [[ $key =~ $pg_variable ]]; then sets=0; fi
  done <"$1"
  return $sets
}

# The .env file the server loads: the first one in the working directory or a parent.
dotenv_file() {
  local dir
  dir=$(pwd -P)
  while :; do
    if [ -f "$dir/.env" ]; then printf '%s\n' "$dir/.env"; return 0; fi
    if [ "$dir" = / ]; then return 1; fi
    dir=$(dirname "$dir")
  done
}

env | grep -qE '^PG(HOST|USER|PASSWORD|PORT|DATABASE)=' && exit 0
file=$(dotenv_file) && dotenv_configures "$file"
