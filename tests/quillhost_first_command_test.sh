#!/usr/bin/env bash
# ./quillhost -e ... as the first command on a machine: the packages it
# needs are checked and installed first (stand-in dpkg-query, apt-get and id
# on PATH, so nothing is installed for real), then it builds and prints the
# value; a build that fails ends it with the build's log and status 1, and
# nothing is run after it.
#   quillhost_first_command_test.sh SOURCE_DIR BUILD_DIR PLUGIN
set -uo pipefail
src=$1 build=$2 plugin=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/quillhost-first.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# dpkg-query says "installed" for every package but those named in
# $work/missing; apt-get logs its arguments and installs by removing the name.
echo libedit-dev >"$work/missing"
cat >"$work/bin/dpkg-query" <<STUB
#!/bin/sh
for p; do :; done
grep -qx "\$p" "$work/missing" && { echo "dpkg-query: no packages found matching \$p" >&2; exit 1; }
printf installed
STUB
cat >"$work/bin/apt-get" <<STUB
#!/bin/sh
echo "\$*" >>"$work/apt.log"
for p; do sed -i "/^\$p\\\$/d" "$work/missing"; done
STUB
printf '#!/bin/sh\necho 0\n' >"$work/bin/id"
chmod +x "$work/bin/"*

run() {  # run NAME ARGS...: status, out and err of ./quillhost in $work/NAME.*
  local name=$1
  shift
  PATH="$work/bin:$PATH" "$src/quillhost" "$@" >"$work/$name.out" 2>"$work/$name.err"
  echo $? >"$work/$name.status"
}

QUILLHOST_BUILD_DIR=$build run missing --library "$plugin" -e 'Quillbank_toUpper("zażółć")'
[ "$(cat "$work/missing.status")" = 0 ] || fail "status $(cat "$work/missing.status"), not 0"
[ "$(cat "$work/missing.out")" = '"ZAŻÓŁĆ"' ] || fail "printed '$(cat "$work/missing.out")'"
grep -q '^quillhost: missing packages: libedit-dev$' "$work/missing.err" || fail "did not say what is missing"
[ "$(head -n 1 "$work/apt.log" 2>/dev/null)" = "update -q" ] || fail "apt-get update did not come first"
grep -q '^install .* libedit-dev$' "$work/apt.log" || fail "apt-get did not install libedit-dev"
[ "$(wc -l <"$work/apt.log")" = 2 ] || fail "apt-get ran other than update then install"

# A build that fails: a stand-in cmake, and a build folder never configured.
printf '#!/bin/sh\necho "CMake Error: planted failure"\nexit 1\n' >"$work/bin/cmake"
chmod +x "$work/bin/cmake"
QUILLHOST_BUILD_DIR=$work/fresh run broken -e '1'
[ "$(cat "$work/broken.status")" = 1 ] || fail "a failed build gave status $(cat "$work/broken.status"), not 1"
grep -q 'planted failure' "$work/broken.err" || fail "the build's log is not shown"
[ "$(tail -n 1 "$work/broken.err")" = "quillhost: building the release preset failed" ] ||
  fail "the last line is '$(tail -n 1 "$work/broken.err")'"
[ "$(grep -c quillhost "$work/broken.err")" = 2 ] || fail "more than the step line and one error"
[ -s "$work/broken.out" ] && fail "printed '$(cat "$work/broken.out")'"

for f in "$work"/*.err; do echo "--- $(basename "$f")"; cat "$f"; done
[ $failures = 0 ]
