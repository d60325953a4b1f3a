#!/usr/bin/env bash
# The headless package and the container image made from it: the package
# holds the three command-line programs and their manual pages and depends
# on no Qt; tools/build_image.sh installs it into a fresh Debian 12 root
# filesystem without Mesa's drivers and LLVM, within 400 MB, where (entered
# with chroot) caryndel-segment writes the host build's files byte for byte,
# caryndel-table the host's table byte for byte (surfaces and hulls made by
# VTK and Qhull without any OpenGL driver), and caryndel-track its tracks.
#
#   headless_test.sh SOURCE_DIR BUILD_DIR WORK_DIR
#
# The image part skips (exit 77) where the machine cannot do it: not root,
# no debootstrap, or the Debian mirror out of reach.
set -euo pipefail
source_dir=$(realpath -- "$1")
build=$(realpath -- "$2")
work=$3
source "$source_dir/tools/rootfs_lib.sh"
source "$(dirname -- "${BASH_SOURCE[0]}")/test_lib.sh"

for tool in cpack dpkg-deb; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ -f $build/packaging/man/caryndel-segment.1.gz ]] ||
  skip "no manual pages in $build/packaging/man (help2man was missing when the build was configured)"
mkdir -p -- "$work"
work=$(realpath -- "$work")
rm -f -- "$work"/caryndel-headless_*_amd64.deb
"$source_dir/tools/build_deb.sh" --headless --no-build --out "$work" "$build" || fail "build_deb.sh --headless failed"
debs=("$work"/caryndel-headless_*_amd64.deb)
[[ -f ${debs[0]} ]] || fail "no caryndel-headless_<version>_amd64.deb in $work"
deb=${debs[0]}

programs=(caryndel-segment caryndel-table caryndel-track)
expected=()
for program in "${programs[@]}"; do
  expected+=("./usr/bin/$program" "./usr/share/man/man1/$program.1.gz")
done
mapfile -t files < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
mapfile -t wanted < <(printf '%s\n' "${expected[@]}" | sort)
if [[ ${files[*]} != "${wanted[*]}" ]]; then
  diff <(printf '%s\n' "${wanted[@]}") <(printf '%s\n' "${files[@]}") >&2 || true
  fail "$deb holds other files than expected (< expected, > in the package)"
fi
depends=$(dpkg-deb -f "$deb" Depends)
if grep -qi 'qt' <<<"$depends"; then
  fail "$deb depends on Qt: $depends"
fi
[[ $(dpkg-deb -f "$deb" Conflicts) == caryndel ]] || fail "$deb does not conflict with caryndel"
echo "package: $deb, ${#files[@]} files, no Qt among its Depends"

if reason=$(rootfs_unbuildable bookworm); then
  skip "$reason"
fi

rootfs="$work/rootfs"
trap 'chroot_unmount "$rootfs"' EXIT
started=$SECONDS
"$source_dir/tools/build_image.sh" --deb "$deb" --out "$work" --cache "$build/image-cache" --rootfs-only
echo "root filesystem with the headless package: $((SECONDS - started)) s"

drivers=$(find "$rootfs/usr/lib" \( -path '*/dri/*.so' -o -name 'libLLVM-*.so*' -o -name 'libz3.so*' \) -print)
[[ -z $drivers ]] || fail "the headless root filesystem holds OpenGL drivers: $drivers"
size=$(du -s --one-file-system -BM -- "$rootfs" | cut -f1)
size=${size%M}
((size <= 400)) || fail "the headless root filesystem takes $size MB, more than 400 MB"
echo "root filesystem: $size MB, no OpenGL drivers"

# The same folder inside and on the host, so that the tables, which name
# their folders and inputs, can be compared byte for byte.
sample=$(mktemp -d /tmp/caryndel-headless-XXXXXX)
trap 'chroot_unmount "$rootfs"; rm -rf -- "$sample"' EXIT
"$build/tools/synth/caryndel-synth" "$sample/embryo" --size 128x128x24 --nuclei 10 --seed 7 --xy 0.5 --z 1.0 \
  --timepoints 3 --channels 2 >/dev/null
mkdir -p -- "$rootfs$sample"
cp -- "$sample"/embryo.ics "$sample"/embryo.ids "$rootfs$sample/"
"$build/cli/caryndel-segment" "$sample/embryo.ics" --out-dir "$sample/results" --quiet >/dev/null
"$build/cli/caryndel-table" "$sample/results" -o "$sample/nuclei.csv" 2>/dev/null

chroot_mount "$rootfs"
in_root() { chroot "$rootfs" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
in_root caryndel-segment "$sample/embryo.ics" --out-dir "$sample/results" --quiet >/dev/null ||
  fail "caryndel-segment failed inside $rootfs"
compared=0
while IFS= read -r f; do
  if [[ $f == *_run.json ]]; then
    continue
  fi
  cmp -- "$sample/results/$f" "$rootfs$sample/results/$f" || fail "$f differs between the host's run and the one inside"
  compared=$((compared + 1))
done < <(cd "$sample/results" && find . -type f | sort)
((compared >= 6)) || fail "the host run wrote only $compared result files"
# The table names the run by its record, which differs in times: both
# tables are made from the host's results.
rm -rf -- "$rootfs$sample/results"
cp -r -- "$sample/results" "$rootfs$sample/results"
in_root caryndel-table "$sample/results" -o "$sample/nuclei.csv" || fail "caryndel-table failed inside $rootfs"
cmp -- "$sample/nuclei.csv" "$rootfs$sample/nuclei.csv" || fail "caryndel-table's table differs inside $rootfs"
in_root caryndel-track "$sample/results" -o "$sample/tracks" >/dev/null || fail "caryndel-track failed inside $rootfs"
header=$(head -n 1 "$rootfs$sample/tracks/tracks.csv")
[[ $header == *surface_area_um2* ]] || fail "tracks.csv inside $rootfs lacks the measurement columns: $header"
echo "PASS in $((SECONDS - started)) s: $compared result files and the table byte-identical, tracks written"
