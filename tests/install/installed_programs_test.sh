#!/usr/bin/env bash
# Installs the build into a scratch prefix and runs the installed programs from there: they must
# find their data in share/snapmend, not beside themselves or in the build tree.
# Usage: installed_programs_test.sh BUILD_DIR SOURCE_DIR CMAKE WITH_GUI
set -euo pipefail
build=$1 source=$2 cmake=$3 gui=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/usr
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

expected=(
  bin/snapmend
  share/snapmend/QSIGExt2.dll share/snapmend/QSIGExt2Adv.dll share/snapmend/QSIGVideo.dll
  share/snapmend/QSIGVideoAdv.dll share/snapmend/QSIGRaw.dll share/snapmend/QSIGRawAdv.dll
  share/man/man1/snapmend.1.gz share/bash-completion/completions/snapmend
  share/doc/snapmend/copyright share/doc/snapmend/changelog.gz
)
if [ "$gui" = ON ]; then
  expected+=(
    bin/snapmend-gui "share/snapmend/Software Guide.html" share/snapmend/images/main-dialog.png
    share/applications/snapmend-gui.desktop share/mime/packages/snapmend-qsl.xml
    share/icons/hicolor/scalable/apps/snapmend.svg share/icons/hicolor/16x16/apps/snapmend.png
    share/icons/hicolor/256x256/apps/snapmend.png share/man/man1/snapmend-gui.1.gz
  )
fi
for f in "${expected[@]}"; do [ -f "$prefix/$f" ] || fail "not installed: $f"; done
# bin/ holds the programs and nothing else.
extra=$(find "$prefix/bin" -mindepth 1 ! -name snapmend ! -name snapmend-gui)
[ -z "$extra" ] || fail "more than the programs in bin/: $extra"
if [ "$gui" = ON ] && command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/snapmend-gui.desktop" || fail "desktop entry does not validate"
fi

card=$scratch/card.img
"$source/scripts/make-demo-card.sh" "$card" >/dev/null
before=$(sha256sum "$card")
# From another folder, with no database folder given: the installed data is all there is.
cd "$scratch"
unset SNAPMEND_SIGNATURES
out=$("$prefix/bin/snapmend" basic "$card" --list) || fail "installed snapmend basic failed"
grep -q "IMG_0001.JPG" <<<"$out" || fail "Basic Search from the installed program lists no IMG_0001.JPG: $out"
"$prefix/bin/snapmend" photo "$card" --no-thorough --types JPG --out "$scratch/carved" --quiet >/dev/null ||
  fail "installed snapmend photo failed"
[ -n "$(find "$scratch/carved" -name '*.jpg' -print -quit)" ] || fail "Photo Search from the installed program carved nothing"
[ "$(sha256sum "$card")" = "$before" ] || fail "the card image changed"

if [ "$gui" = ON ]; then
  # An installed program leaves the file type to the system's entries: nothing in the user's folders.
  export XDG_DATA_HOME=$scratch/home-share XDG_CONFIG_HOME=$scratch/home-config QT_QPA_PLATFORM=offscreen
  timeout 60 "$prefix/bin/snapmend-gui" --quit-after 300 || fail "installed snapmend-gui did not start and close"
  [ ! -e "$XDG_DATA_HOME/applications/snapmend-gui.desktop" ] || fail "installed snapmend-gui wrote a user entry"
fi
echo "installed programs: ok"
