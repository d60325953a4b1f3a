#!/usr/bin/env bash
# Builds Caryndel (Release) and makes its Debian package with CPack:
#
#   tools/build_deb.sh [--headless] [--no-build] [--out DIR] [BUILD_DIR]
#
# writes BUILD_DIR/caryndel_<version>_amd64.deb (BUILD_DIR: build/ of the
# checkout) with the five programs, their manual pages (help2man, from each
# program's --help), the window programs' desktop entries and icons, and
# Depends found by dpkg-shlibdeps from the libraries the programs link.
# Install it with: apt install ./build/caryndel_<version>_amd64.deb
#
# --headless: caryndel-headless_<version>_amd64.deb instead, with the
# command-line programs caryndel-segment, caryndel-table and caryndel-track
# only (no Qt among its Depends; the container image for clusters); it
# conflicts with caryndel.
#
# --no-build: package BUILD_DIR as it is (no set-up, configure or build);
# --out DIR: write the package into DIR instead of BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
package=caryndel
cpack_options=()
build_first=1
out=""
while (($#)); do
  case $1 in
    --headless) package=caryndel-headless; shift ;;
    --no-build) build_first=0; shift ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    -*) echo "build_deb: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
build=${1:-build}
out=${out:-$build}

die() {
  echo "build_deb: $*" >&2
  exit 1
}

if ((build_first)); then
  tools/setup.sh --no-build
  if [[ ! -f $build/build.ninja ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
  fi
  cmake --build "$build" -j "$(nproc)"
fi
[[ -f $build/CMakeCache.txt ]] || die "$build is not a configured build folder"
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
if [[ $type != Release ]]; then
  echo "build_deb: warning: $build is a $type build, not Release" >&2
fi
[[ -f $build/packaging/man/caryndel-segment.1.gz ]] ||
  die "$build/packaging/man/caryndel-segment.1.gz is missing: help2man was not found when $build was configured (cmake $build again)"
[[ -f $build/CPackConfig.cmake ]] || die "$build/CPackConfig.cmake is missing (configure $build again)"

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
mkdir -p -- "$out"
out=$(realpath -- "$out")
deb="$out/${package}_${version}_amd64.deb"
if [[ $package == caryndel-headless ]]; then
  cpack_options=(-D CPACK_PACKAGE_NAME=caryndel-headless
    -D "CPACK_INSTALL_CMAKE_PROJECTS=$(realpath -- "$build");Caryndel;headless;/"
    -D "CPACK_DEBIAN_PACKAGE_CONFLICTS=caryndel" -D "CPACK_DEBIAN_PACKAGE_RECOMMENDS="
    -D "CPACK_PACKAGE_DESCRIPTION_SUMMARY=segmentation of cell nuclei in 3D stacks, without the window programs"
    -D "CPACK_PACKAGE_DESCRIPTION=caryndel-segment segments the cell nuclei of ICS and TIFF stacks, caryndel-table measures them into one table, caryndel-track follows them over a time series. Without the window programs, and so without Qt.")
fi
rm -f -- "$deb"
(cd "$build" && cpack --config CPackConfig.cmake -G DEB -B "$out" "${cpack_options[@]}") >"$out/cpack.log" 2>&1 ||
  { tail -n 30 "$out/cpack.log" >&2; die "cpack failed (log: $out/cpack.log)"; }
[[ -f $deb ]] || die "cpack made no $deb (log: $out/cpack.log)"
echo "build_deb: $deb ($(du -h -- "$deb" | cut -f1))"
dpkg-deb -f "$deb" Depends | tr -d '\n' | sed 's/^/  Depends: /; s/$/\n/'
