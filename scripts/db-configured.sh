#!/usr/bin/env bash
# Succeeds when the server, started in the working directory, would find its
# database configured: a PG* variable (PGHOST, PGUSER, PGPASSWORD, PGPORT,
# PGDATABASE) in the environment, or in the .env file it loads. That file is the
# first .env in the working directory or a parent, read only when every line
# reads: a malformed file is ignored as a whole (and the server says so).
# Exit status: 0 configured, 1 not configured, 2 that .env file has a line that
# does not read; then it prints "FILE: line N: REASON", REASON in the server's
# words, never the line's text (it may hold a password).
set -euo pipefail
shopt -s extglob
export LC_ALL=C

pg_variable='^PG(HOST|USER|PASSWORD|PORT|DATABASE)$'
key_syntax='^[A-Za-z0-9_.-]+$'
# A quoted value: its closing quote, after which only a comment may follow.
double_quote_closed='^"([^"\\]|\\.)*"'
single_quote_closed="^'[^']*'"
double_quoted=$double_quote_closed'[[:blank:]'$'\r'']*(#.*)?$'
single_quoted=$single_quote_closed"[[:blank:]"$'\r'"]*(#.*)?$"

trim() { local s=${1##+([[:blank:]$'\r'])}; printf '%s' "${s%%+([[:blank:]$'\r'])}"; }

# Reads FILE as the server does. Succeeds when it reads whole and sets one of
# the PG* variables; at the first line that does not read, prints it and the
# reason and fails with 2.
dotenv_configures() {
  local line key value reason number=0 sets=1
  [ -r "$1" ] || return 1
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    line=$(trim "$line")
    if [ -z "$line" ] || [[ $line = '#'* ]]; then continue; fi
    if [[ $line = 'export '* ]]; then line=$(trim "${line#export }"); fi
    key=$(trim "${line%%=*}") value=$(trim "${line#*=}") reason=
    if [[ $line != *=* ]]; then reason='no "=" (KEY=VALUE expected)'
    elif [ -z "$key" ]; then reason='no name before "="'
    elif [[ ! $key =~ $key_syntax ]]; then reason='a name may hold only letters, digits, _ . -'
    elif [[ $value = \"* && ! $value =~ $double_quote_closed ]]; then reason='no closing " quote'
    elif [[ $value = \'* && ! $value =~ $single_quote_closed ]]; then reason="no closing ' quote"
    elif [[ $value = \"* && ! $value =~ $double_quoted || $value = \'* && ! $value =~ $single_quoted ]]; then
      reason='text after the closing quote'
    fi
    if [ -n "$reason" ]; then printf '%s: line %s: %s\n' "$1" "$number" "$reason"; return 2; fi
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

# A file that does not read is reported whether or not the environment names
# the database: the server reads it either way.
status=1
if file=$(dotenv_file); then status=0; dotenv_configures "$file" || status=$?; fi
[ "$status" = 2 ] && exit 2
env | grep -qE '^PG(HOST|USER|PASSWORD|PORT|DATABASE)=' && exit 0
exit "$status"
