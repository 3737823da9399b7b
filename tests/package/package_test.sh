#!/bin/sh
# Builds the Debian package from a build tree, has lintian check it (where
# lintian is installed), unpacks it into a scratch root, checks what it
# installs and runs the unpacked program to its main menu; then the same for a
# plain "cmake --install" into a scratch prefix.
#
# usage: package_test.sh <build dir> <test_e2e> [cpack] [cmake]
set -eu

build=$1
e2e=$2
cpack=${3:-cpack}
cmake=${4:-cmake}

for tool in "$cpack" "$cmake" dpkg-deb; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/lotmara-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The files every installation carries, under its prefix.
check_tree() {
  prefix=$1
  for file in bin/lotmara bin/lotmara-items \
              share/man/man1/lotmara.1.gz share/man/man1/lotmara-items.1.gz \
              share/doc/lotmara/README.md share/doc/lotmara/SYSOP-GUIDE.md \
              share/doc/lotmara/copyright share/doc/lotmara/changelog.gz \
              share/doc/lotmara/examples/lotmara.cfg.sample share/doc/lotmara/examples/DOOR.SYS \
              share/doc/lotmara/examples/open.ans share/doc/lotmara/examples/open.asc; do
    [ -f "$prefix/$file" ] || fail "$prefix/$file is missing"
  done
  [ -x "$prefix/bin/lotmara" ] || fail "$prefix/bin/lotmara is not executable"
}

# The installed program's LOCAL session reaches the main menu: its self-check
# holds in the installed copy.
run_installed() {
  LOTMARA_PACKAGED_BINARY=$1 "$e2e" --gtest_filter='PackagedProgram.*' >"$scratch/run.log" 2>&1 ||
    { cat "$scratch/run.log" >&2; fail "$1 did not run to its main menu"; }
  grep -q '^\[  PASSED  \] 1 test' "$scratch/run.log" && ! grep -q SKIPPED "$scratch/run.log" ||
    { cat "$scratch/run.log" >&2; fail "the packaged program's scenario did not run"; }
}

echo "== cpack -G DEB"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/deb" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$scratch"/deb/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "cpack wrote no .deb"
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "lotmara_1.0.0_$arch.deb" ] || fail "the package file is named $(basename "$deb")"
dpkg-deb --info "$deb" >/dev/null || fail "$deb is no Debian package"
package=$(dpkg-deb --field "$deb" Package)
[ "$package" = lotmara ] || fail "the package is named '$package'"
dpkg-deb --field "$deb" Depends | grep -q libc6 || fail "the package declares no libc6 dependency"
dpkg-deb -x "$deb" "$scratch/root"
check_tree "$scratch/root/usr"
run_installed "$scratch/root/usr/bin/lotmara"
# Debian's checks: no error (warnings and notes are shown, not failed on).
if command -v lintian >/dev/null 2>&1; then
  echo "== lintian"
  lintian --fail-on error "$deb" >"$scratch/lintian.log" 2>&1 ||
    { cat "$scratch/lintian.log" >&2; fail "lintian reports errors"; }
  cat "$scratch/lintian.log"
else
  echo "lintian is not installed (scripts/deps.sh --test installs it): not checked"
fi
# The package holds nothing outside /usr.
extra=$(cd "$scratch/root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$extra" ] || fail "the package installs outside /usr: $extra"

echo "== cmake --install"
"$cmake" --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }
check_tree "$scratch/prefix"
run_installed "$scratch/prefix/bin/lotmara"

echo "PASS: $deb installs and runs"
