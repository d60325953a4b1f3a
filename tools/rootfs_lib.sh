# Helpers for the root filesystems of tools/build_image.sh and the image
# test: the mounts programs need while they run in one with chroot, their
# removal, and where the Debian mirror is. Sourced, not a program of its own.
#
#   chroot_mount ROOT [ARCHIVES]   /proc, /dev and /dev/pts (and ARCHIVES
#                                  over ROOT/var/cache/apt/archives)
#   chroot_unmount ROOT            every mount below ROOT, deepest first
#   remove_rootfs ROOT             rm -rf of a rootfs* folder with no mounts
#   debian_mirror SUITE            the first URI apt lists for SUITE
#   mirror_reachable URL           whether a TCP connection to URL's host opens
#   rootfs_unbuildable SUITE       why this machine cannot build a root
#                                  filesystem of SUITE (printed; fails when it can)
#
# The caller sets `trap 'chroot_unmount "$root"' EXIT` before mounting, so a
# failing step never leaves the host's /dev or /proc mounted inside a folder
# that a later rm -rf would walk into.

chroot_mount() {
  local root=$1 archives=${2:-}
  if [[ ! -d $root/proc || ! -d $root/dev || ! -x $root/bin/sh ]]; then
    echo "chroot_mount: $root is not a root filesystem (no proc/, dev/ or bin/sh)" >&2
    return 1
  fi
  mount -t proc proc "$root/proc"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  if [[ -n $archives ]]; then
    mkdir -p "$archives/partial" "$root/var/cache/apt/archives"
    mount --bind "$archives" "$root/var/cache/apt/archives"
  fi
}

# Unmounts whatever is mounted at or below ROOT (also mounts made by hand or
# left by an earlier, killed run); lazily when a mount is still busy.
chroot_unmount() {
  local root
  root=$(realpath -m -- "$1")
  if [[ -z $root || $root == / ]]; then
    echo "chroot_unmount: refusing to unmount below '$1'" >&2
    return 1
  fi
  local targets
  # findmnt lists parents before children; unmount in reverse.
  mapfile -t targets < <(findmnt -rn -o TARGET | awk -v r="$root" '$0 == r || index($0, r "/") == 1' | sort -r)
  local t
  for t in "${targets[@]}"; do
    umount -- "$t" 2>/dev/null || umount -l -- "$t" || echo "chroot_unmount: could not unmount $t" >&2
  done
}

# Fails when anything is still mounted at or below ROOT: checked before a
# root filesystem is removed, so that rm -rf never reaches the host's files.
chroot_has_mounts() {
  local root
  root=$(realpath -m -- "$1")
  findmnt -rn -o TARGET | awk -v r="$root" '$0 == r || index($0, r "/") == 1 { found = 1 } END { exit !found }'
}

# Removes a root filesystem made by these tools: only a directory named
# rootfs* (so a wrong argument cannot take a user's folder with it), with
# nothing mounted below it.
remove_rootfs() {
  local root
  root=$(realpath -m -- "$1")
  case $(basename -- "$root") in
    rootfs*) ;;
    *)
      echo "remove_rootfs: refusing to remove $root (not a rootfs folder)" >&2
      return 1
      ;;
  esac
  if [[ $root == / || $(dirname -- "$root") == / ]]; then
    echo "remove_rootfs: refusing to remove $root" >&2
    return 1
  fi
  if chroot_has_mounts "$root"; then
    echo "remove_rootfs: $root still has mounts below it; not removing it" >&2
    return 1
  fi
  if [[ -e $root ]]; then
    rm -rf --one-file-system -- "$root"
  fi
}

# The first URI of the apt sources (deb822 files in sources.list.d, then the
# one-line sources.list) that lists SUITE, e.g. bookworm or bookworm-security.
debian_mirror() {
  local suite=$1 file uri
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    uri=$(awk -v s="$suite" '
      function flush() { if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " s " ") && uris != "" && !done) { split(uris, u, " "); print u[1]; done = 1 } types = ""; suites = ""; uris = "" }
      /^[[:space:]]*$/ { flush(); next }
      /^[[:space:]]*#/ { next }
      tolower($1) == "types:" { $1 = ""; types = $0 }
      tolower($1) == "suites:" { $1 = ""; suites = $0 }
      tolower($1) == "uris:" { $1 = ""; uris = $0 }
      END { flush() }' "$file")
    if [[ -n $uri ]]; then
      echo "${uri%/}"
      return 0
    fi
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    uri=$(awk -v s="$suite" '$1 == "deb" { i = 2; if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ } if ($(i + 1) == s) { print $i; exit } }' "$file")
    if [[ -n $uri ]]; then
      echo "${uri%/}"
      return 0
    fi
  done
  return 1
}

# Whether a TCP connection to the host of an http(s) URL opens within 15 s.
mirror_reachable() {
  local url=$1 rest host port
  rest=${url#*://}
  host=${rest%%/*}
  port=80
  [[ $url == https://* ]] && port=443
  if [[ $host == *:* ]]; then
    port=${host##*:}
    host=${host%:*}
  fi
  timeout 15 bash -c 'exec 3<>"/dev/tcp/$1/$2"' _ "$host" "$port" 2>/dev/null
}

# Prints why this machine cannot build a root filesystem of SUITE (root,
# debootstrap, chroot and mount are needed, and a reachable Debian mirror)
# and succeeds; fails, printing nothing, when it can.
rootfs_unbuildable() {
  local suite=$1 tool mirror
  if [[ $(id -u) -ne 0 ]]; then
    echo "needs root (debootstrap, chroot and mount do)"
    return 0
  fi
  for tool in debootstrap chroot mount findmnt; do
    if ! command -v "$tool" >/dev/null; then
      echo "$tool is not installed (tools/setup.sh installs debootstrap)"
      return 0
    fi
  done
  if ! mirror=$(debian_mirror "$suite"); then
    echo "apt lists no Debian mirror for $suite"
    return 0
  fi
  if ! mirror_reachable "$mirror"; then
    echo "the Debian mirror $mirror is out of reach"
    return 0
  fi
  return 1
}
