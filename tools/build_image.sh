#!/usr/bin/env bash
# Makes a minimal Debian 12 root filesystem that runs Caryndel's programs:
# debootstrap --variant=minbase from the Debian mirror apt is configured
# with (Release signatures checked against Debian's archive keyring), then
# the Caryndel package and the libraries it depends on, installed by apt
# inside it, and python3 for the workflow's job steps (workflow/scripts),
# nothing else. Where podman (or buildah) exists the root
# filesystem becomes an image tagged caryndel:<version> whose entry is
# caryndel-segment, saved as a docker archive for Apptainer; elsewhere the
# root filesystem's tarball is what it leaves. Needs root.
#
#   tools/build_image.sh [--deb FILE] [--out DIR] [--cache DIR] [options]
#
#   --deb FILE     the package (default: the newest build/caryndel_*_amd64.deb,
#                  made by tools/build_deb.sh; or caryndel-headless_*.deb of
#                  tools/build_deb.sh --headless, for a small image with
#                  the command-line programs only and no OpenGL drivers)
#   --out DIR      where everything goes (default: build/image): rootfs/,
#                  caryndel-rootfs-<version>.tar and, with podman or buildah,
#                  caryndel-<version>.tar (docker archive)
#   --cache DIR    the debootstrap result and downloaded packages, kept for
#                  the next run (default: build/image-cache)
#   --extra PKG    also install this Debian package (repeatable; the test
#                  adds Xvfb this way)
#   --rootfs-only  stop after installing: leave DIR/rootfs, no tarball or image
#   --no-import    the tarball, but no podman or buildah image
#
# Only DIR and the cache folder are written to (and, with podman or buildah,
# their image store). The mounts made inside the root filesystem are removed
# when the script ends, also on failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/rootfs_lib.sh"
project=$(dirname "$here")

suite=bookworm
deb=""
out="$project/build/image"
cache="$project/build/image-cache"
extra=()
rootfs_only=0
import=1

usage() { sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; }
die() {
  echo "build_image: $*" >&2
  exit 1
}

while (($#)); do
  case $1 in
    --deb) deb=${2:?--deb needs a file}; shift 2 ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    --cache) cache=${2:?--cache needs a folder}; shift 2 ;;
    --extra) extra+=("${2:?--extra needs a package name}"); shift 2 ;;
    --rootfs-only) rootfs_only=1; shift ;;
    --no-import) import=0; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; die "unknown argument: $1" ;;
  esac
done

if [[ $(id -u) -ne 0 ]]; then
  die "needs root (debootstrap, chroot and mount do)"
fi
for tool in debootstrap dpkg-deb chroot mount findmnt tar; do
  command -v "$tool" >/dev/null || die "$tool is missing (tools/setup.sh installs debootstrap)"
done
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[[ -f $keyring ]] || die "$keyring is missing (Debian: debian-archive-keyring)"

if [[ -z $deb ]]; then
  deb=$(ls -t "$project"/build/caryndel_*_amd64.deb 2>/dev/null | head -n 1 || true)
  [[ -n $deb ]] || die "no build/caryndel_*_amd64.deb: run tools/build_deb.sh first, or give --deb FILE"
fi
[[ -f $deb ]] || die "$deb: no such package file"
deb=$(realpath -- "$deb")
package=$(dpkg-deb -f "$deb" Package) || die "$deb: not a Debian package"
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[[ $package == caryndel || $package == caryndel-headless ]] ||
  die "$deb: package $package, expected caryndel or caryndel-headless"
[[ $arch == amd64 ]] || die "$deb: architecture $arch; this image is amd64"

mirror=$(debian_mirror "$suite") || die "apt lists no mirror for $suite (/etc/apt/sources.list.d/*.sources or sources.list)"
security=$(debian_mirror "$suite-security" || true)
mirror_reachable "$mirror" || die "cannot reach the Debian mirror $mirror"

mkdir -p -- "$out" "$cache/archives"
out=$(realpath -- "$out")
cache=$(realpath -- "$cache")
[[ $out != / && $cache != / ]] || die "refusing to use / as the output or cache folder"
rootfs="$out/rootfs"
base="$cache/$suite-minbase-amd64.tar"

trap 'chroot_unmount "$rootfs"' EXIT
# What a killed earlier run left behind.
chroot_unmount "$rootfs"
remove_rootfs "$rootfs"

started=$SECONDS
if [[ -f $base ]]; then
  echo "build_image: the base system from $base"
  mkdir -- "$rootfs"
  tar --numeric-owner -xpf "$base" -C "$rootfs"
else
  echo "build_image: debootstrap --variant=minbase $suite from $mirror"
  # --force-check-gpg: the Release file must carry a good signature by a key
  # of the keyring; debootstrap stops otherwise.
  if ! debootstrap --variant=minbase --arch=amd64 --force-check-gpg --keyring="$keyring" \
    --cache-dir="$cache/archives" "$suite" "$rootfs" "$mirror" >"$out/debootstrap.log" 2>&1; then
    tail -n 20 "$out/debootstrap.log" >&2
    die "debootstrap failed (the whole log: $out/debootstrap.log)"
  fi
  tar --numeric-owner -cpf "$base.partial" -C "$rootfs" .
  mv -- "$base.partial" "$base"
fi
echo "build_image: base system ready after $((SECONDS - started)) s"

# apt's sources: the mirror the host uses, with the suite's updates and
# security fixes, so that the libraries match an up-to-date Debian 12 host.
rm -f -- "$rootfs/etc/apt/sources.list"
{
  printf 'Types: deb\nURIs: %s\nSuites: %s %s-updates\nComponents: main\nSigned-By: %s\n' \
    "$mirror" "$suite" "$suite" "$keyring"
  if [[ -n $security ]]; then
    printf '\nTypes: deb\nURIs: %s\nSuites: %s-security\nComponents: main\nSigned-By: %s\n' \
      "$security" "$suite" "$keyring"
  fi
} >"$rootfs/etc/apt/sources.list.d/debian.sources"
# No documentation, manual pages or translations in what apt installs from
# here on; no services started by package scripts.
cat >"$rootfs/etc/dpkg/dpkg.cfg.d/01-caryndel-slim" <<'EOF'
path-exclude=/usr/share/doc/*
path-include=/usr/share/doc/*/copyright
path-exclude=/usr/share/man/*
path-exclude=/usr/share/info/*
path-exclude=/usr/share/locale/*
path-include=/usr/share/locale/locale.alias
EOF
# The headless package's programs never draw. OpenCV and VTK link OpenGL's
# dispatch library, which loads a driver only when a context is made, so
# Mesa's drivers and the LLVM they compile shaders with (160 MB) stay out.
if [[ $package == caryndel-headless ]]; then
  cat >"$rootfs/etc/dpkg/dpkg.cfg.d/02-caryndel-no-drivers" <<'EOF'
path-exclude=/usr/lib/x86_64-linux-gnu/dri/*
path-exclude=/usr/lib/x86_64-linux-gnu/libLLVM-*.so*
path-exclude=/usr/lib/x86_64-linux-gnu/libz3.so*
EOF
fi
printf '#!/bin/sh\nexit 101\n' >"$rootfs/usr/sbin/policy-rc.d"
chmod 755 "$rootfs/usr/sbin/policy-rc.d"
cp -L /etc/resolv.conf "$rootfs/etc/resolv.conf" 2>/dev/null || true

cp -- "$deb" "$rootfs/tmp/caryndel.deb"
chroot_mount "$rootfs" "$cache/archives"
in_root() { chroot "$rootfs" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }
in_root apt-get -q update >"$out/apt.log" 2>&1 || { tail -n 20 "$out/apt.log" >&2; die "apt-get update in $rootfs failed (log: $out/apt.log)"; }
install_started=$SECONDS
if ! in_root apt-get -y -q --no-install-recommends dist-upgrade >>"$out/apt.log" 2>&1 ||
  ! in_root apt-get -y -q --no-install-recommends install /tmp/caryndel.deb python3 "${extra[@]}" >>"$out/apt.log" 2>&1; then
  tail -n 20 "$out/apt.log" >&2
  die "installing $deb in $rootfs failed (log: $out/apt.log)"
fi
echo "build_image: $(basename -- "$deb") and its dependencies installed in $((SECONDS - install_started)) s"

# Every program of the package finds every library it links.
mapfile -t programs < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ && $6 ~ /^\.\/usr\/bin\/./ { sub(".*/", "", $6); print $6 }')
[[ " ${programs[*]} " == *" caryndel-segment "* ]] || die "$deb holds no /usr/bin/caryndel-segment"
for program in "${programs[@]}"; do
  [[ -x $rootfs/usr/bin/$program ]] || die "$program is not in $rootfs/usr/bin after installing $deb"
  libraries=$(in_root ldd "/usr/bin/$program") || die "ldd /usr/bin/$program fails in $rootfs"
  if missing=$(grep 'not found' <<<"$libraries"); then
    die "$program in $rootfs lacks libraries: $missing"
  fi
done
in_root caryndel-segment --help >/dev/null || die "caryndel-segment --help fails in $rootfs"
in_root python3 -c 'import csv, hashlib, json, shutil, subprocess' || die "python3 in $rootfs lacks modules the workflow's steps import"

rm -f -- "$rootfs/tmp/caryndel.deb"
chroot_unmount "$rootfs"
# The package lists and apt's caches are fetched again by whoever installs
# more; the base system's documentation, manual pages and translations go
# as those of the packages installed above did (copyright files stay).
find "$rootfs/var/lib/apt/lists" -mindepth 1 -maxdepth 1 -type f -delete
find "$rootfs/var/cache/apt" -maxdepth 1 -name '*.bin' -type f -delete
find "$rootfs/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -type f -delete
find "$rootfs/usr/share/doc" -mindepth 1 ! -type d ! -name copyright -delete
find "$rootfs/usr/share/man" "$rootfs/usr/share/info" -mindepth 1 -delete
find "$rootfs/usr/share/locale" -mindepth 1 -maxdepth 1 ! -name locale.alias -exec rm -rf -- {} +
rm -f -- "$rootfs/etc/resolv.conf"
echo "build_image: root filesystem $rootfs: $(du -sh --one-file-system -- "$rootfs" | cut -f1)" \
  "after $((SECONDS - started)) s"
if ((rootfs_only)); then
  exit 0
fi

tarball="$out/$package-rootfs-$version.tar"
tar --numeric-owner --one-file-system -cpf "$tarball.partial" -C "$rootfs" .
mv -- "$tarball.partial" "$tarball"
echo "build_image: $tarball ($(du -h -- "$tarball" | cut -f1))"

if ((!import)); then
  exit 0
fi
archive="$out/$package-$version.tar"
tag="localhost/$package:$version"
if command -v podman >/dev/null; then
  podman import --change 'ENTRYPOINT ["/usr/bin/caryndel-segment"]' --change 'WORKDIR /data' \
    --message "Caryndel $version on Debian 12 (minbase)" "$tarball" "$tag" >/dev/null
  rm -f -- "$archive"
  podman save --format docker-archive -o "$archive" "$tag"
elif command -v buildah >/dev/null; then
  container=$(buildah from scratch)
  buildah add "$container" "$tarball" / >/dev/null
  buildah config --entrypoint '["/usr/bin/caryndel-segment"]' --workingdir /data "$container"
  buildah commit --rm "$container" "$tag" >/dev/null
  rm -f -- "$archive"
  buildah push "$tag" "docker-archive:$archive:$tag"
else
  echo "build_image: neither podman nor buildah: the root filesystem's tarball is $tarball"
  exit 0
fi
echo "build_image: image $tag, saved as $archive ($(du -h -- "$archive" | cut -f1));" \
  "Apptainer: apptainer build caryndel.sif docker-archive://$archive"
