#!/usr/bin/env bash
# A build configured with -DSABREL_GUI=OFF: `cmake --install` puts sabrel-cli, its man page and
# its licence in place and nothing of the dialog program; the build never looked for Qt, and the
# installed sabrel-cli links no Qt library and runs.
#
# cli_only_check.sh BUILD_DIR
set -euo pipefail

build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/sabrel-cli-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

for file in bin/sabrel-cli share/man/man1/sabrel-cli.1.gz share/doc/sabrel-cli/copyright; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
# The dialog program's files; a path naming sabrel-cli is the command line's.
others=$(cd "$prefix" && find . -type f | grep -v 'sabrel-cli' || true)
[ -z "$others" ] || fail "installed without the GUI: $others"

# A find_package(Qt6...) leaves its Qt6*_DIR in the cache, found or not.
if grep -E '^Qt6[A-Za-z]*_DIR:' "$build/CMakeCache.txt"; then
  fail "the build without the GUI looked for Qt (an earlier configure's entries stay in the cache: configure $build afresh once the lookup is gone)"
fi
qt=$(ldd "$prefix/bin/sabrel-cli" | grep -i 'libqt' || true)
[ -z "$qt" ] || fail "sabrel-cli links Qt: $qt"

"$prefix/bin/sabrel-cli" --version | grep -q '^sabrel-cli [0-9]' || fail "sabrel-cli --version"
echo "sabrel-cli alone under $prefix, no Qt"
