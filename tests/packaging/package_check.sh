#!/usr/bin/env bash
# The Debian packages that scripts/package made, checked as a user gets them:
# - each file `cmake --install` installs is in exactly one package: a path that names sabrel-cli
#   in sabrel-cli, every other path in sabrel (only sabrel-cli is made without the GUI);
# - the dependencies were computed from the linked libraries, and sabrel-cli needs no Qt;
# - the copyright file carries the MIT licence as LICENSE has it;
# - the packages have the version of the changelog's and the metainfo's newest entries;
# - sabrel-cli, unpacked with dpkg-deb -x, runs: --version, and keep on an ffmpeg-made stream
#   whose second half starts its time codes again, read back with ffprobe;
# - lintian reports no error, and no warning beyond the one listed below.
#
# package_check.sh BUILD_DIR     (the folder scripts/package built and packaged in)
set -euo pipefail

build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/sabrel-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# --- the packages and what is in them
shopt -s nullglob
cli_debs=("$build"/sabrel-cli_*.deb)
gui_debs=("$build"/sabrel_*.deb)
shopt -u nullglob
[ ${#cli_debs[@]} -eq 1 ] || fail "expected one sabrel-cli package in $build, found ${#cli_debs[@]}"
[ ${#gui_debs[@]} -le 1 ] || fail "expected at most one sabrel package in $build"
debs=("${cli_debs[@]}" "${gui_debs[@]}")
grep -q '^SABREL_GUI:BOOL=OFF' "$build/CMakeCache.txt" || [ ${#gui_debs[@]} -eq 1 ] ||
  fail "no sabrel package in $build"

files_under() { (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort); }

for deb in "${debs[@]}"; do
  name=$(dpkg-deb -f "$deb" Package)
  dpkg-deb -x "$deb" "$work/$name"
  files_under "$work/$name" >"$work/$name.files"
done

while read -r path; do
  case $path in *sabrel-cli*) ;; *) fail "sabrel-cli carries $path, which belongs to sabrel" ;; esac
done <"$work/sabrel-cli.files"
if [ -f "$work/sabrel.files" ]; then
  while read -r path; do
    case $path in *sabrel-cli*) fail "sabrel carries $path, which belongs to sabrel-cli" ;; esac
  done <"$work/sabrel.files"
fi

cmake --install "$build" --prefix "$work/install/usr" >/dev/null
files_under "$work/install" >"$work/installed.files"
sort "$work"/sabrel*.files >"$work/packaged.files"
left_out=$(comm -23 "$work/installed.files" "$work/packaged.files")
[ -z "$left_out" ] || fail "installed but in no package (an install() into a component other than sabrel and sabrel-cli?): $left_out"
twice=$(uniq -d "$work/packaged.files")
[ -z "$twice" ] || fail "in both packages: $twice"
extra=$(comm -13 "$work/installed.files" <(sort -u "$work/packaged.files"))
[ -z "$extra" ] || fail "packaged but not installed by cmake --install: $extra"

# --- control fields
for deb in "${debs[@]}"; do
  name=$(dpkg-deb -f "$deb" Package)
  depends=$(dpkg-deb -f "$deb" Depends)
  case $depends in *libc6*) ;; *) fail "$name: dependencies not computed: '$depends'" ;; esac
  if [ "$name" = sabrel-cli ] && grep -qi 'qt' <<<"$depends"; then
    fail "sabrel-cli depends on Qt: $depends"
  fi
  echo "$name $(dpkg-deb -f "$deb" Version): Depends: $depends"
done

# --- licence: the permission notice of LICENSE, word for word, under "License: MIT"
sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE" >"$work/licence.expected"
for name in sabrel-cli sabrel; do
  copyright=$work/$name/usr/share/doc/$name/copyright
  [ -d "$work/$name" ] || continue
  [ -f "$copyright" ] || fail "$name has no copyright file"
  sed -n '/^License: MIT$/,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' \
    >"$work/licence.got"
  diff -u "$work/licence.expected" "$work/licence.got" >&2 ||
    fail "$name: the copyright file does not carry the MIT licence of LICENSE"
done

# --- version: package, changelog and metainfo agree
version=$(dpkg-deb -f "${cli_debs[0]}" Version)
for deb in "${gui_debs[@]}"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the two packages differ in version"
done
changelog=$(dpkg-parsechangelog -l "$source_dir/dist/changelog" -S Version)
[ "$changelog" = "$version" ] || fail "dist/changelog's newest entry is $changelog, the package $version"
release=$(grep -o -m1 '<release version="[^"]*"' "$source_dir/dist/org.sabrel.Sabrel.metainfo.xml" |
  cut -d'"' -f2)
[ "$release" = "$version" ] || fail "the metainfo's newest release is $release, the package $version"

# --- the unpacked sabrel-cli at work
cli=$work/sabrel-cli/usr/bin/sabrel-cli
got=$("$cli" --version)
[ "$got" = "sabrel-cli $version" ] || fail "sabrel-cli --version says '$got'"

probe_time_codes() {
  timeout 30 ffprobe -v error -show_entries frame_side_data=timecode -of csv=p=0 "$1" |
    tr -d ',\r' | grep -v '^$' | tr '\n' ' ' || true
}
# Two pieces of 36 pictures at 25 a second, a GOP every 12 pictures, the second starting again
# at 00:00:00:00: keep numbers it on from the first piece.
for piece in 1:10:00:00:00 2:00:00:00:00; do
  timeout 60 ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "testsrc=size=96x64:rate=25" -frames:v 36 -c:v mpeg2video -g 12 -bf 0 \
    -timecode "${piece#*:}" -f mpeg2video "$work/piece${piece%%:*}.m2v" ||
    fail "ffmpeg could not make a stream"
done
clip=$work/clip.m2v
cat "$work/piece1.m2v" "$work/piece2.m2v" >"$clip"
cp "$clip" "$work/clip.orig"
before=$(probe_time_codes "$clip")
[ "$before" = "10:00:00:00 10:00:00:12 10:00:00:24 00:00:00:00 00:00:00:12 00:00:00:24 " ] ||
  fail "ffmpeg made other time codes than expected: $before"
"$cli" --no-progress keep "$clip" || fail "sabrel-cli keep exited with $?"
after=$(probe_time_codes "$clip")
[ "$after" = "10:00:00:00 10:00:00:12 10:00:00:24 10:00:01:11 10:00:01:23 10:00:02:10 " ] ||
  fail "after keep ffprobe reads: $after"
[ "$(stat -c %s "$clip")" = "$(stat -c %s "$work/clip.orig")" ] || fail "keep changed the length"
# Three GOP headers of four bytes were rewritten; nothing else may differ.
changed=$(cmp -l "$work/clip.orig" "$clip" | wc -l || true)
[ "$changed" -le 12 ] || fail "keep changed $changed bytes"
echo "unpacked sabrel-cli $version: keep renumbered the stream to: $after"

# --- lintian
# Left alone: sabrel has no man page of its own until dist/sabrel.1 exists.
allowed=()
[ -f "$source_dir/dist/sabrel.1" ] || allowed+=("W: sabrel: no-manual-page [usr/bin/sabrel]")
report=$(lintian --fail-on none "${debs[@]}" 2>&1 | grep -v '^running with root privileges' || true)
[ -z "$report" ] || echo "$report"
while read -r line; do
  case $line in E:* | W:*) ;; *) continue ;; esac
  ok=""
  for a in "${allowed[@]}"; do [ "$line" = "$a" ] && ok=1; done
  [ -n "$ok" ] || fail "lintian: $line"
done <<<"$report"
echo "packages valid: ${debs[*]}"
