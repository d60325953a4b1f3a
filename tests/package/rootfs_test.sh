#!/usr/bin/env bash
# The package in a fresh Debian 12 root filesystem: tools/build_image.sh
# installs it with only its Depends into a debootstrap minbase system (the
# base system is cached in BUILD_DIR/image-cache, the downloaded packages
# too); inside it, entered with chroot, caryndel-segment segments the sample
# stack into files byte for byte those of this build's caryndel-segment, and
# both window programs open their windows under Xvfb.
#
#   rootfs_test.sh SOURCE_DIR BUILD_DIR PACKAGE_DIR
#
# Skips (exit 77) where the machine cannot do it: not root, no debootstrap,
# no chroot, or the Debian mirror out of reach.
set -euo pipefail
source_dir=$(realpath -- "$1")
build=$(realpath -- "$2")
packages=$3
source "$source_dir/tools/rootfs_lib.sh"
source "$(dirname -- "${BASH_SOURCE[0]}")/test_lib.sh"

if reason=$(rootfs_unbuildable bookworm); then
  skip "$reason"
fi
debs=("$packages"/caryndel_*_amd64.deb)
[[ -f ${debs[0]} ]] || fail "no package in $packages (made by the package_deb test)"

work="$build/tests/package/chroot"
rootfs="$work/rootfs"
trap 'chroot_unmount "$rootfs"' EXIT
started=$SECONDS
"$source_dir/tools/build_image.sh" --deb "${debs[0]}" --out "$work" --cache "$build/image-cache" --rootfs-only \
  --extra xvfb --extra xauth --extra x11-utils
echo "root filesystem with the package and Xvfb: $((SECONDS - started)) s"

# The sample stack of tools/run_sample.sh, made by this build's caryndel-synth.
sample="$rootfs/tmp/sample"
mkdir -p -- "$sample"
"$build/tools/synth/caryndel-synth" "$sample/embryo" --size 256x256x40 --nuclei 24 --seed 7 --xy 0.4 --z 1.0 \
  >/dev/null
host_results="$work/host-results"
rm -rf -- "$host_results"
"$build/cli/caryndel-segment" "$sample/embryo.ics" --out-dir "$host_results" --quiet >/dev/null

chroot_mount "$rootfs"
in_root() { chroot "$rootfs" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
in_root caryndel-segment /tmp/sample/embryo.ics --out-dir /tmp/sample/results --quiet >/dev/null ||
  fail "caryndel-segment failed inside $rootfs"

# The same files, byte for byte; the run records differ only in what names
# the run (times, process, the input's path and the program's commit).
mapfile -t host_files < <(cd "$host_results" && find . -type f | sort)
mapfile -t root_files < <(cd "$sample/results" && find . -type f | sort)
[[ ${#host_files[@]} -ge 5 ]] || fail "the host run wrote only ${#host_files[@]} files"
[[ ${host_files[*]} == "${root_files[*]}" ]] ||
  fail "the runs wrote different files: host ${host_files[*]}; inside ${root_files[*]}"
compared=0
for f in "${host_files[@]}"; do
  if [[ $f == *_run.json ]]; then
    continue
  fi
  cmp -- "$host_results/$f" "$sample/results/$f" || fail "$f differs between the host's run and the one inside"
  compared=$((compared + 1))
done
"$source_dir/tests/package/same_record.py" "$host_results/Lembryo_run.json" "$sample/results/Lembryo_run.json"
echo "sample: $compared result files byte-identical, run records agree"

# The window programs: --help without a display, then their windows under
# Xvfb, each closed once it is mapped.
for program in Caryndel BatchCaryndel; do
  in_root "$program" --help | grep -q "^Usage: $program" || fail "$program --help inside $rootfs"
  title="Caryndel - Cell Nuclei"
  in_root xvfb-run -a -s "-screen 0 1280x1024x24" /bin/sh -c '
    "$1" & pid=$!
    i=0
    while [ $i -lt 240 ]; do
      if xwininfo -root -tree | grep -qF "\"$2"; then kill $pid; wait $pid; exit 0; fi
      kill -0 $pid 2>/dev/null || { echo "$1 ended before its window opened" >&2; exit 1; }
      sleep 0.5; i=$((i + 1))
    done
    kill $pid; echo "$1 opened no window in 120 s" >&2; exit 1' _ "$program" "$title" ||
    fail "$program did not open its window under Xvfb inside $rootfs"
  echo "$program: window opened under Xvfb"
done
echo "PASS in $((SECONDS - started)) s"
