# The Debian packages each job needs, and the one check that installs them.
# Sourced by ./quillhost, ./run-tests and ./run-bench (bash):
#
#   qb_need_packages WHO INSTALL GROUP...
#
# checks the packages of the groups with dpkg-query and, when some are
# missing and INSTALL is 1, installs them with apt-get as root: one
# `apt-get update` first, and the i386 architecture added first for the
# Windows group (wine32). Says what it does in one line per step, on
# standard error, each starting with "WHO: ". Answers 0 when everything is
# there afterwards; otherwise says what is missing and how to get it, and
# answers 1. Without dpkg-query (not a Debian system) it checks nothing and
# answers 0: the build then says what is missing.

# Groups:
#   build     the compiler, cmake and ninja, and the libraries the release
#             preset links: the plug-in, quillhost (line editing) and the
#             tests it configures. No benchmark library.
#   tests     what the dev preset and the whole suite add (clang's
#             sanitizer runtime, the report test's Python modules).
#   bench     the benchmark program's libraries and the Python peers'.
#   windows   the cross compiler and Wine, for the win32 presets.
#   winbench  what the 32-bit benchmark program adds (its zlib peer), for
#             ./run-bench --windows.
QB_PACKAGES_build="cmake ninja-build g++ libgtest-dev googletest libgmock-dev libedit-dev"
QB_PACKAGES_tests="build-essential clang libclang-rt-14-dev python3-msgpack python3-matplotlib"
QB_PACKAGES_bench="libbenchmark-dev zlib1g-dev libdeflate-dev python3 python3-msgpack python3-matplotlib"
# wine32 is named before wine so that it, not a 64-bit Wine, meets wine's dependency.
# locales: the console test compiles the Polish and English locales it runs
# Wine under (localedef, into the build folder).
QB_PACKAGES_windows="g++-mingw-w64-i686 wine32:i386 wine locales"
QB_PACKAGES_winbench="libz-mingw-w64-dev"

# The packages of the groups that dpkg-query does not report installed.
qb_missing_packages() {
  local group p var seen=" "
  for group in "$@"; do
    var=QB_PACKAGES_$group
    for p in ${!var}; do
      case $seen in *" $p "*) continue ;; esac
      seen="$seen$p "
      [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" = installed ] || printf '%s ' "$p"
    done
  done
}

qb_need_packages() {
  local who=$1 install=$2 missing why="" group windows=0
  shift 2
  command -v dpkg-query >/dev/null 2>&1 || return 0
  missing=$(qb_missing_packages "$@")
  missing=${missing% }
  [ -z "$missing" ] && return 0
  for group in "$@"; do [ "$group" = windows ] && windows=1; done

  echo "$who: missing packages: $missing" >&2
  if [ "$install" != 1 ]; then why="installing was turned off"
  elif [ "$(id -u)" != 0 ]; then why="not root"
  elif ! command -v apt-get >/dev/null 2>&1; then why="no apt-get here"
  fi
  if [ -n "$why" ]; then
    echo "$who: cannot install them ($why): run as root, or apt-get install $missing" >&2
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ $windows = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "$who: adding the i386 architecture (for wine32)" >&2
    dpkg --add-architecture i386 || return 1
  fi
  echo "$who: apt-get update" >&2
  apt-get update -q >/dev/null || { echo "$who: apt-get update failed" >&2; return 1; }
  echo "$who: installing $missing (apt-get install)" >&2
  # shellcheck disable=SC2086
  if ! apt-get install -y -q -o DPkg::Lock::Timeout=300 $missing </dev/null >/dev/null; then
    echo "$who: apt-get install $missing failed" >&2
    return 1
  fi
}
