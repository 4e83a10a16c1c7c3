#!/usr/bin/env bash
# The scripts decide "database configured" by the server's rule: a PG* variable
# in the environment, or in the first .env file of the working directory or a
# parent, read only when every line of it reads. A file that does not read is
# named with its line and the reason, in the words of the server's warning.
#   db_configured_test.sh SCRIPT SERVER: the server binary, for its warnings
set -euo pipefail
script=$1 server=$2
dir=$(mktemp -d /tmp/tolvane-configured.XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/club/clone/sub"
failures=0

# For the working directory $dir/club/clone/sub: yes, no, or the line that does
# not read and why ("line N: REASON", the file named as the script names it).
decide() {
  local out status=0
  out=$(cd "$dir/club/clone/sub" && env -u PGHOST -u PGUSER -u PGPASSWORD -u PGPORT -u PGDATABASE "$@" bash "$script") ||
    status=$?
  case $status in
    0) echo yes ;;
    1) echo no ;;
    2) echo "${out#"$dir/club/.env: "}" ;;
    *) echo "status $status: $out" ;;
  esac
}
# The server's warning for the same working directory, in the same form: it
# ends at once, for want of a database (a socket directory that does not exist).
server_says() {
  local warning
  warning=$(cd "$dir/club/clone/sub" && PGHOST=/nonexistent timeout 60 "$server" 2>&1 >/dev/null | grep '^\[WARNING\] Ignoring ') || true
  echo "${warning#"[WARNING] Ignoring $dir/club/.env: "}"
}
expect() {  # WANT WHAT GOT
  if [ "$1" != "$3" ]; then echo "FAIL: $2: expected $1, got $3" >&2; failures=$((failures + 1)); fi
}

# One .env, two levels above the working directory: its text, and the decision.
cases=(
  yes 'PGUSER=postgres'
  yes $'# the club\'s database\n\nexport PGHOST = "db.club" # note\nPGPORT=5433\n'
  yes $'PGPASSWORD=\'p w\'\r\nPGDATABASE=\r\n'
  yes 'PGPASSWORD="a\"b"  # escaped quote'
  yes 'PGPASSWORD=x #y'
  no  '# PGHOST=db'
  no  $'PGHOSTNAME=db\nOTHER=1'
  'line 1: no "=" (KEY=VALUE expected)'                 'PGUSER postgres'
  'line 2: a name may hold only letters, digits, _ . -' $'A=1\nMY KEY=2\nPGHOST=db'
  'line 4: no closing " quote'                          $'PGHOST=db\n\n# the password\nPGPASSWORD="unterminated'
  "line 2: no closing ' quote"                          $'PGHOST=db\nPGPASSWORD=\'unterminated'
  'line 1: no closing " quote'                          'PGPASSWORD="ends with \"'
  'line 1: text after the closing quote'                'PGPASSWORD="a" b'
  'line 1: text after the closing quote'                "PGPASSWORD='a'b"
  'line 2: no name before "="'                          $'PGHOST=db\n=value'
)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  printf '%s' "${cases[i + 1]}" >"$dir/club/.env"
  what=".env $(printf '%q' "${cases[i + 1]}")"
  expect "${cases[i]}" "$what" "$(decide)"
  # A file the script cannot read is one the server ignores, for the same reason.
  case ${cases[i]} in yes | no) ;; *) expect "${cases[i]}" "the server's warning for $what" "$(server_says)" ;; esac
done
# With the database named in the environment too: the server reads the file all the same.
printf 'PGHOST=db\nPGPASSWORD="unterminated\n' >"$dir/club/.env"
expect 'line 2: no closing " quote' "PGHOST in the environment, .env unreadable" "$(decide PGHOST=db)"

# The nearest .env is the one the server loads, even when it sets no PG* variable.
printf 'PGHOST=db\n' >"$dir/club/.env"
printf 'OTHER=1\n' >"$dir/club/clone/.env"
expect no "nearer .env without PG*" "$(decide)"
rm "$dir/club/clone/.env"
printf 'PGHOST=db\n' >"$dir/club/clone/sub/.env"
expect yes ".env in the working directory" "$(decide)"
rm "$dir/club/.env" "$dir/club/clone/sub/.env"
expect no "no .env" "$(decide)"
expect yes "PGPORT in the environment" "$(decide PGPORT=5432)"

[ "$failures" = 0 ] && echo ok
