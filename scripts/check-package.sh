#!/usr/bin/env bash
# Installs the Debian package on this machine and runs the installed files: the command line's
# version and a Basic Search of the demo card, the desktop program started and closed off-screen,
# and the ".QSL" type resolving to the desktop program. Meant for CI's clean machine (as root).
# Usage: scripts/check-package.sh snapmend_<version>_<arch>.deb
set -euo pipefail
deb=$(realpath "${1:?usage: check-package.sh snapmend_VERSION_ARCH.deb}")
here=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "check-package.sh: $*" >&2; exit 1; }
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# xdg-utils answers the file-type question below; desktop-file-utils builds the desktop's
# type-to-program cache when the package's entry arrives.
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$deb" xdg-utils desktop-file-utils shared-mime-info

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
echo "== snapmend --version"
/usr/bin/snapmend --version
card=$scratch/demo-card.img
"$here/scripts/make-demo-card.sh" "$card" >/dev/null
echo "== Basic Search of the demo card with the installed program"
out=$(/usr/bin/snapmend basic "$card" --list --out "$scratch/recovered")
echo "$out" | tail -5
grep -q "IMG_0001.JPG" <<<"$out" || fail "the installed program found no IMG_0001.JPG"
[ -f "$scratch/recovered/DCIM/100CANON/IMG_0001.JPG" ] || find "$scratch/recovered" -name IMG_0001.JPG | grep -q . ||
  fail "the installed program saved no IMG_0001.JPG"

echo "== snapmend-gui started and closed off-screen"
QT_QPA_PLATFORM=offscreen XDG_DATA_HOME=$scratch/share XDG_CONFIG_HOME=$scratch/config \
  timeout 120 /usr/bin/snapmend-gui --quit-after 2000 || fail "snapmend-gui did not start and close"

echo "== the .QSL type"
grep -q 'application/x-snapmend-log:\*\.QSL' /usr/share/mime/globs2 || fail "the shared MIME database has no *.QSL"
default=$(XDG_DATA_HOME=$scratch/share XDG_CONFIG_HOME=$scratch/config xdg-mime query default application/x-snapmend-log)
echo "application/x-snapmend-log opens with: $default"
[ "$default" = snapmend-gui.desktop ] || fail "the .QSL type does not open with snapmend-gui"
echo "check-package.sh: ok"
