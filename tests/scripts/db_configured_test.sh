#!/usr/bin/env bash
# The scripts decide "database configured" by the server's rule: a PG* variable
# in the environment, or in the first .env file of the working directory or a
# parent, read only when every line of it reads.
set -euo pipefail
script=$1
dir=$(mktemp -d /tmp/tolvane-configured.XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/club/clone/sub"
failures=0

decide() {  # prints yes/no for the working directory $dir/club/clone/sub
  if (cd "$dir/club/clone/sub" && env -u PGHOST -u PGUSER -u PGPASSWORD -u PGPORT -u PGDATABASE "$@" bash "$script"); then
    echo yes
  else
    echo no
  fi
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
  no  'PGUSER postgres'
  no  $'A=1\nMY KEY=2\nPGHOST=db'
  no  $'PGHOST=db\nPGPASSWORD="unterminated'
  no  $'PGHOST=db\nPGPASSWORD=\'unterminated'
  no  'PGPASSWORD="ends with \"'
  no  'PGPASSWORD="a" b'
  no  $'PGHOST=db\n=value'
  no  '# PGHOST=db'
  no  $'PGHOSTNAME=db\nOTHER=1'
)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  printf '%s' "${cases[i + 1]}" >"$dir/club/.env"
  expect "${cases[i]}" ".env $(printf '%q' "${cases[i + 1]}")" "$(decide)"
done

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
