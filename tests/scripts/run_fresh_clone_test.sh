#!/usr/bin/env bash
# What run.sh installs and builds in a fresh clone: the server's packages and
# the server target only; no test or benchmark package or target. And when it
# runs npm: only when package.json or package-lock.json changed, from the cache.
# Package managers and the build are stand-ins that record what they are asked;
# the configuration is CMake's own, the build a dry run of the real one.
set -euo pipefail
root=$1
tmp=$(mktemp -d /tmp/tolvane-fresh.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
clone=$tmp/clone log=$tmp/log
mkdir -p "$clone" "$tmp/bin" "$log"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The clone: the tracked sources, without any build directory or npm packages.
(cd "$root" && git ls-files -z --cached --others --exclude-standard | grep -zv '^node_modules/' |
  xargs -0 cp --parents -t "$clone" 2>/dev/null) || true
[ -f "$clone/CMakeLists.txt" ] && [ -f "$clone/scripts/run.sh" ] || fail "could not copy the sources"
# The viewer's files that the npm stand-in would have placed.
mkdir -p "$clone/node_modules/swagger-ui-dist"
cp "$root"/node_modules/swagger-ui-dist/{swagger-ui-bundle.js,swagger-ui.css,index.css,favicon-32x32.png,favicon-16x16.png} \
  "$clone/node_modules/swagger-ui-dist/"

real_cmake=$(command -v cmake)
cat >"$tmp/bin/dpkg-query" <<'STUB'
#!/bin/sh
exit 1
STUB
cat >"$tmp/bin/apt-get" <<STUB
#!/bin/sh
echo "\$*" >>"$log/apt-get"
STUB
cat >"$tmp/bin/npm" <<STUB
#!/bin/sh
echo "\$*" >>"$log/npm"
STUB
# Configuring is real; a build is a dry run that leaves a stand-in server.
cat >"$tmp/bin/cmake" <<STUB
#!/bin/bash
if [ "\$1" = --build ]; then
  echo "\$*" >>"$log/cmake-build"
  # (-k: a dry run makes no library, so the steps that need one go on regardless)
  "$real_cmake" "\$@" -- -n -k >>"$log/build-commands" 2>&1 || true
  mkdir -p "\$2/src" && printf '#!/bin/sh\necho stand-in server\n' >"\$2/src/tolvane_backend" && chmod +x "\$2/src/tolvane_backend"
else
  exec "$real_cmake" "\$@"
fi
STUB
chmod +x "$tmp/bin"/*

run() {  # run.sh of the clone, configured by PG* (the test cluster's), no ccache
  (cd "$clone" && PATH=$tmp/bin:/usr/bin:/bin PGHOST=127.0.0.1 bash scripts/run.sh) >"$tmp/out" 2>&1 ||
    { cat "$tmp/out" >&2; fail "run.sh failed"; }
  grep -q "stand-in server" "$tmp/out" || fail "run.sh did not start the server: $(cat "$tmp/out")"
}
npm_runs() { [ -f "$log/npm" ] && wc -l <"$log/npm" || echo 0; }

run
# Packages: the server's, none only tests, benchmarks or fuzzing need.
installed=" $(grep '^install' "$log/apt-get") "
for p in g++ cmake libboost-dev libpq-dev nlohmann-json3-dev libfmt-dev postgresql; do
  [[ $installed = *" $p "* ]] || fail "run.sh does not install $p: $installed"
done
for p in libgtest-dev libgmock-dev libbenchmark-dev chromium clang libclang-rt-14-dev postgresql-contrib; do
  [[ $installed != *" $p "* ]] || fail "run.sh installs $p, which only tests need: $installed"
done
# Build: the server target only, in a build directory without test or benchmark targets.
grep -qv -- '--target tolvane_backend' "$log/cmake-build" && fail "run.sh builds more than the server: $(cat "$log/cmake-build")"
grep -q 'TOLVANE_BUILD_TESTS:BOOL=OFF' "$clone/build/CMakeCache.txt" || fail "tests configured"
grep -q 'TOLVANE_BUILD_BENCH:BOOL=OFF' "$clone/build/CMakeCache.txt" || fail "benchmarks configured"
targets=$("$real_cmake" --build "$clone/build" --target help)
if grep -E '_tests?$|_bench$|gtest|benchmark' <<<"$targets"; then fail "test or benchmark targets exist"; fi
compiled=$(grep -cE ' -c [^ ]+\.cpp' "$log/build-commands" || true)
if grep -E ' -c [^ ]*/(tests|bench|fuzz)/' "$log/build-commands"; then fail "a test or benchmark file is compiled"; fi
[ "$compiled" -gt 0 ] || fail "nothing would be compiled"
echo "run.sh compiles $compiled files"

# npm: once for the clone; then only when package.json or package-lock.json changes.
[ "$(npm_runs)" = 1 ] || fail "npm runs $(npm_runs) times"
grep -q -- 'ci --prefer-offline' "$log/npm" && grep -q -- '--fetch-retries=1' "$log/npm" || fail "npm: $(cat "$log/npm")"
touch "$clone/package.json"; run
[ "$(npm_runs)" = 1 ] || fail "npm runs again for a package.json that only looks newer"
echo ' ' >>"$clone/package-lock.json"; run
[ "$(npm_runs)" = 2 ] || fail "npm does not run for a changed package-lock.json"
rm -rf "$clone/node_modules/.tolvane-installed"; run
[ "$(npm_runs)" = 3 ] || fail "npm does not run without a record of the last install"

# The test script's install has what the tests need.
: >"$log/apt-get"
(cd "$clone" && PATH=$tmp/bin:/usr/bin:/bin bash scripts/install-deps.sh) >/dev/null
installed=" $(grep '^install' "$log/apt-get") "
for p in libgtest-dev libgmock-dev libbenchmark-dev chromium clang g++ postgresql; do
  [[ $installed = *" $p "* ]] || fail "install-deps.sh does not install $p"
done
echo ok
