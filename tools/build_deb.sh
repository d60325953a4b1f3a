#!/usr/bin/env bash
# Builds Caryndel (Release) and makes its Debian package with CPack:
#
#   tools/build_deb.sh [--headless] [BUILD_DIR]
#
# writes BUILD_DIR/caryndel_<version>_amd64.deb (BUILD_DIR: build/ of the
# checkout) with the five programs, their manual pages (help2man, from each
# program's --help), the window programs' desktop entries and icons, and
# Depends found by dpkg-shlibdeps from the libraries the programs link.
# Install it with: apt install ./build/caryndel_<version>_amd64.deb
#
# --headless: caryndel-headless_<version>_amd64.deb instead, with
# caryndel-segment only (no VTK, Qt or OpenGL among its
# Depends: the small container image); it conflicts with caryndel.
set -euo pipefail
cd "$(dirname "$0")/.."
package=caryndel
cpack_options=()
if [[ ${1:-} == --headless ]]; then
  shift
  package=caryndel-headless
fi
build=${1:-build}

die() {
  echo "build_deb: $*" >&2
  exit 1
}

tools/setup.sh --no-build
if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
if [[ $type != Release ]]; then
  echo "build_deb: warning: $build is a $type build, not Release" >&2
fi
cmake --build "$build" -j "$(nproc)"
[[ -f $build/packaging/man/caryndel-segment.1.gz ]] ||
  die "$build/packaging/man/caryndel-segment.1.gz is missing: help2man was not found when $build was configured (cmake $build again)"
[[ -f $build/CPackConfig.cmake ]] || die "$build/CPackConfig.cmake is missing (configure $build again)"

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="$build/${package}_${version}_amd64.deb"
if [[ $package == caryndel-headless ]]; then
  cpack_options=(-D CPACK_PACKAGE_NAME=caryndel-headless
    -D "CPACK_INSTALL_CMAKE_PROJECTS=$(realpath -- "$build");Caryndel;headless;/"
    -D "CPACK_DEBIAN_PACKAGE_CONFLICTS=caryndel" -D "CPACK_DEBIAN_PACKAGE_RECOMMENDS="
    -D "CPACK_PACKAGE_DESCRIPTION_SUMMARY=segmentation of cell nuclei in 3D stacks, without the window programs"
    -D "CPACK_PACKAGE_DESCRIPTION=caryndel-segment segments the cell nuclei of ICS and TIFF stacks. Without caryndel-table, caryndel-track (whose tables carry measurements made with VTK) and the window programs, and so without VTK, Qt and OpenGL.")
fi
rm -f -- "$deb"
(cd "$build" && cpack --config CPackConfig.cmake -G DEB "${cpack_options[@]}") >"$build/cpack.log" 2>&1 ||
  { tail -n 30 "$build/cpack.log" >&2; die "cpack failed (log: $build/cpack.log)"; }
[[ -f $deb ]] || die "cpack made no $deb (log: $build/cpack.log)"
echo "build_deb: $deb ($(du -h -- "$deb" | cut -f1))"
dpkg-deb -f "$deb" Depends | tr -d '\n' | sed 's/^/  Depends: /; s/$/\n/'
