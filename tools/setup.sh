#!/usr/bin/env bash
# Installs the Debian packages Caryndel needs (only those missing), then
# configures and builds everything into build/. help2man makes the manual
# pages of the Debian package (tools/build_deb.sh); debootstrap and podman
# make the container image (tools/build_image.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake g++ pkg-config ninja-build clang-format
  qtbase5-dev libopencv-dev libics-dev libtiff-dev libxml2-dev zlib1g-dev libpng-dev libvtk9-dev libvtk9-qt-dev
  libqhull-dev libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev libssl-dev liblemon-dev
  xvfb xauth libgl1-mesa-dri fonts-dejavu-core
  python3 python3-skimage python3-tifffile python3-matplotlib
  pybind11-dev python3-dev python3-pytest python3-dask python3-venv
  snakemake
  help2man debootstrap podman
)

# tools/fuzz.sh needs clang with libFuzzer; nothing else does.
if [[ ${1:-} == --fuzz ]]; then
  packages+=(clang libclang-rt-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi

# --no-build, --fuzz: the packages only (tools/run_tests.sh --sanitize and
# tools/fuzz.sh build elsewhere).
if [[ ${1:-} == --no-build || ${1:-} == --fuzz ]]; then
  exit 0
fi

if [[ ! -f build/build.ninja ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build build -j "$(nproc)"
