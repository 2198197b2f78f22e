#!/usr/bin/env bash
# What `cmake --install` puts onto a desktop: both programs, the desktop entry, the AppStream
# metainfo, the icon in the hicolor theme, the man pages and the licence, each passing its
# validator.
#
# install_check.sh BUILD_DIR
set -euo pipefail

build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/sabrel-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
need() {
  if [ ! -e "$prefix/$1" ]; then
    echo "not installed: $1" >&2
    fail=1
  fi
}
need bin/sabrel
need bin/sabrel-cli
need share/applications/org.sabrel.Sabrel.desktop
need share/metainfo/org.sabrel.Sabrel.metainfo.xml
need share/man/man1/sabrel-cli.1.gz
need share/man/man1/sabrel.1.gz
need share/doc/sabrel/copyright
need share/doc/sabrel-cli/copyright
need share/icons/hicolor/scalable/apps/sabrel.svg
need share/icons/hicolor/48x48/apps/sabrel.png
[ "$fail" -eq 0 ] || exit 1

desktop=$prefix/share/applications/org.sabrel.Sabrel.desktop
desktop-file-validate "$desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/org.sabrel.Sabrel.metainfo.xml"

# The entry opens files through the installed program and names the installed icon.
grep -qx 'Exec=sabrel %F' "$desktop"
grep -qx 'MimeType=video/mpeg;video/mp2t;video/x-mpeg2;video/mpeg-system;video/quicktime;video/mp4;video/x-m4v;video/3gpp;application/mxf;' "$desktop"
for lang in de fr; do
  grep -q "^Name\[$lang\]=" "$desktop"
  grep -q "^Comment\[$lang\]=" "$desktop"
done
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -e "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ]
size=$(identify -format '%wx%h' "$prefix/share/icons/hicolor/48x48/apps/$icon.png")
if [ "$size" != 48x48 ]; then
  echo "the 48x48 icon is $size" >&2
  exit 1
fi

# Every man page formats without a warning.
for page in "$prefix"/share/man/man1/*; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "${page##*/}: $warnings" >&2
    exit 1
  fi
done
echo "installed and valid under $prefix"
