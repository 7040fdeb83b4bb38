#!/usr/bin/env bash
# Builds the Debian package snapmend_<version>_<arch>.deb (Release build, CPack) into OUTPUT_DIR
# (default: the top of the tree) and checks it with lintian, which must report no errors.
# Usage: scripts/package.sh [OUTPUT_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$here}")
cd "$here"
scripts/install-deps.sh
# Only packaging needs these: dpkg-shlibdeps (dpkg-dev), file (CPack finds the programs with it)
# and lintian.
need=()
for p in dpkg-dev file lintian; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
build=build/package
# -O2 as Debian builds its packages (GCC 12 at -O3 warns falsely about std::string copies), and
# the linker hardening Debian's tools expect.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now" -DSNAPMEND_BUILD_TESTS=OFF -DSNAPMEND_WERROR=ON >/dev/null
cmake --build "$build"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/snapmend_*.deb)
mkdir -p "$out"
cp "$deb" "$out/"
deb=$out/$(basename "$deb")
echo "$deb"
# Errors fail the package; warnings are shown.
lintian --fail-on error "$deb"
