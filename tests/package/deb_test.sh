#!/usr/bin/env bash
# The Debian package cpack makes from this build: every program, manual page,
# desktop entry and icon is in it, nothing else is, and its Depends name the
# Debian package of every shared library the programs link (as ldd resolves
# them on this machine, where they were built).
#
#   deb_test.sh BUILD_DIR OUT_DIR      (OUT_DIR gets caryndel_<version>_amd64.deb)
set -euo pipefail
build=$(realpath -- "$1")
out=$2
source "$(dirname -- "${BASH_SOURCE[0]}")/test_lib.sh"

for tool in cpack dpkg-deb dpkg-shlibdeps dpkg ldd readelf; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ -f $build/packaging/man/caryndel-segment.1.gz ]] ||
  skip "no manual pages in $build/packaging/man (help2man was missing when the build was configured)"
programs=(caryndel-segment caryndel-table caryndel-track Caryndel BatchCaryndel)
for program in "${programs[@]}"; do
  [[ -x $(find "$build" -name "$program" -type f -perm -u+x -print -quit) ]] ||
    skip "$program is not built (the window programs need -DCARYNDEL_BUILD_GUI=ON)"
done

mkdir -p -- "$out"
out=$(realpath -- "$out")
rm -f -- "$out"/caryndel_*_amd64.deb
if ! (cd "$build" && cpack --config CPackConfig.cmake -G DEB -B "$out") >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log" >&2
  fail "cpack failed"
fi
debs=("$out"/caryndel_*_amd64.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made no caryndel_<version>_amd64.deb in $out"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
[[ $(basename -- "$deb") == "caryndel_${version}_amd64.deb" ]] || fail "$deb: name does not match version $version"
echo "package: $deb, $(stat -c %s -- "$deb") bytes, version $version"

# The files, and only these (besides their folders).
expected=()
for program in "${programs[@]}"; do
  expected+=("./usr/bin/$program" "./usr/share/man/man1/$program.1.gz")
done
expected+=(./usr/share/applications/caryndel.desktop ./usr/share/applications/batchcaryndel.desktop
  ./usr/share/icons/hicolor/64x64/apps/caryndel.png ./usr/share/icons/hicolor/64x64/apps/batchcaryndel.png)
mapfile -t files < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
mapfile -t wanted < <(printf '%s\n' "${expected[@]}" | sort)
if [[ ${files[*]} != "${wanted[*]}" ]]; then
  diff <(printf '%s\n' "${wanted[@]}") <(printf '%s\n' "${files[@]}") >&2 || true
  fail "$deb holds other files than expected (< expected, > in the package)"
fi

unpacked="$out/unpacked"
rm -rf -- "$unpacked"
dpkg-deb -x "$deb" "$unpacked"

# Depends: the first package of every alternative, without versions.
depends=$(dpkg-deb -f "$deb" Depends)
[[ -n $depends ]] || fail "$deb has no Depends"
mapfile -t depended < <(tr ',|' '\n\n' <<<"$depends" | awk 'NF { print $1 }' | sort -u)
echo "Depends: ${#depended[@]} packages"
# The Debian package of each library the programs resolve to, from one
# dpkg -S over all of them (each path also with and without /usr, as
# merged-/usr systems list some under /lib).
mapfile -t all_libraries < <(for program in "${programs[@]}"; do
  ldd "$unpacked/usr/bin/$program" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }'
done | sort -u)
declare -A owner_of=()
while IFS= read -r line; do
  owner_of[${line#*: }]=${line%%[:,]*}
done < <(for library in "${all_libraries[@]}"; do
  printf '%s\n' "$library" "$(realpath -- "$library")" "${library#/usr}" "/usr$library"
done | sort -u | xargs dpkg -S 2>/dev/null | grep -v '^diversion')
package_of() {
  local path=$1 candidate
  for candidate in "$path" "$(realpath -- "$path")" "${path#/usr}" "/usr$path"; do
    if [[ -n ${owner_of[$candidate]:-} ]]; then
      echo "${owner_of[$candidate]}"
      return 0
    fi
  done
  return 1
}
for program in "${programs[@]}"; do
  binary="$unpacked/usr/bin/$program"
  if ldd "$binary" | grep -q 'not found'; then
    fail "$program: ldd finds no $(ldd "$binary" | awk '/not found/ { print $1 }' | tr '\n' ' ')"
  fi
  # Each library the program itself names (DT_NEEDED), where ldd finds it:
  # its package must be among Depends (the libraries those pull in come
  # with their own packages' Depends).
  resolved=$(ldd "$binary")
  needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  [[ -n $needed ]] || fail "$program: readelf finds no NEEDED libraries"
  while read -r soname; do
    if [[ $soname == ld-linux* ]]; then
      continue # the dynamic loader, libc6's
    fi
    library=$(awk -v s="$soname" '$1 == s && $2 == "=>" { print $3 }' <<<"$resolved")
    [[ -n $library ]] || fail "$program needs $soname, which ldd does not resolve"
    owner=$(package_of "$library") || fail "$program links $library, which no Debian package installed here holds"
    if ! printf '%s\n' "${depended[@]}" | grep -qxF -- "$owner"; then
      fail "$program links $library of $owner, which Depends does not name: $depends"
    fi
  done <<<"$needed"
  # Stripped: the package carries no debugging sections.
  if readelf -S "$binary" 2>/dev/null | grep -q '\.debug_info'; then
    fail "$program in the package is not stripped"
  fi
done
for library in libc6 libopencv-core406 libqt5widgets5 libics0; do
  printf '%s\n' "${depended[@]}" | grep -qxF "$library" || fail "Depends lacks $library: $depends"
done

# Manual pages: each made from its program's --help.
declare -A option=([caryndel-segment]=--out-dir [caryndel-table]=--summary [caryndel-track]=--out
  [Caryndel]=--version [BatchCaryndel]=--version)
for program in "${programs[@]}"; do
  page=$(gzip -dc "$unpacked/usr/share/man/man1/$program.1.gz")
  grep -q '^\.SH NAME' <<<"$page" || fail "$program.1 has no NAME section"
  grep -qi -- "^$program \\\\- " <<<"$page" || fail "$program.1 does not name $program in NAME"
  grep -qF -- "${option[$program]//-/\\-}" <<<"$page" || fail "$program.1 lacks ${option[$program]} of its --help"
done

# Desktop entries start the installed programs and name the installed icons.
for entry in caryndel:Caryndel batchcaryndel:BatchCaryndel; do
  name=${entry%%:*} program=${entry#*:}
  desktop="$unpacked/usr/share/applications/$name.desktop"
  grep -qx "Exec=$program" "$desktop" || fail "$desktop does not start $program"
  grep -qx "Icon=$name" "$desktop" || fail "$desktop does not name the icon $name"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "$desktop is not a valid desktop entry"
  fi
  icon="$unpacked/usr/share/icons/hicolor/64x64/apps/$name.png"
  # A PNG whose header says 64 x 64.
  [[ $(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "$icon is not a PNG"
  [[ $(od -An -tu1 -j 16 -N 8 "$icon" | tr -s ' ' | sed 's/^ //') == "0 0 0 64 0 0 0 64" ]] ||
    fail "$icon is not 64 x 64"
done
echo "PASS: $deb"
