#!/usr/bin/env bash
# Fuzzes the stack readers (ICS header and time points, TIFF) or the
# parameter and digest file reader with libFuzzer for a bounded time.
#
#   tools/fuzz.sh [SECONDS] [stack|params]   (default 300 stack)
#
# Builds tests/fuzz's target with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ (the ordinary build never needs
# clang), makes seeds from the ICS files and small TIFF files in
# ../shared/data (read there, nothing copied into the project), and runs one
# fuzzing process under nice. The growing corpus stays in build-fuzz/corpus/,
# inputs that crash, hang or run out of memory land in build-fuzz/crashes/;
# keep those worth keeping in tests/fuzz/corpus-regress/, which the ordinary
# test suite replays through the readers.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
target=${2:-stack}
data=${CARYNDEL_DATA_DIR:-../shared/data}
build=build-fuzz
subdirs="stack;mls;results;pipeline;tests"
case $target in
  stack) fuzzer=stack_reader_fuzz dict=tests/fuzz/ics.dict corpus=$build/corpus kept=tests/fuzz/corpus-regress ;;
  params) fuzzer=parameter_file_fuzz dict=tests/fuzz/params.dict corpus=$build/corpus-params kept= ;;
  *) echo "fuzz: unknown target $target (stack or params)" >&2; exit 2 ;;
esac

tools/setup.sh --fuzz >/dev/null
if [[ ! -f $build/build.ninja ]]; then
  flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCARYNDEL_SUBDIRS="$subdirs" -DCARYNDEL_BUILD_GUI=OFF -DCARYNDEL_FUZZ=ON \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
else
  cmake -S . -B "$build" -DCARYNDEL_SUBDIRS="$subdirs" >/dev/null # a build made for the readers alone
fi
nice cmake --build "$build" --target "$fuzzer"

if [[ $target == params ]]; then
  seeds=$build/seeds-params
  mkdir -p "$seeds" "$corpus" "$build/crashes"
  cp presets/*.json "$seeds/"
  printf '%s' '{"parameters": {"DeltakCD": {"value": 0.5, "origin": "option"}, "Seeds": "shape", "MaxIterRG": 20, "XYSpacing": 0.5}, "program": {}, "results": []}' >"$seeds/record"
  printf '%s' '{"files": [{"path": "a.ids", "bytes": 10, "mtime_ns": 1, "sha256": "'"$(printf '0%.0s' {1..64})"'"}]}' >"$seeds/digests"
fi

# Seeds: every ICS header alone and, where the data file is small, with it;
# small TIFF files whole, and tiny TIFF files whose pages declare more than
# they hold, for the size checks.
if [[ $target == stack ]]; then
seeds=$build/seeds
mkdir -p "$seeds" "$corpus" "$build/crashes"
/usr/bin/python3 - "$seeds" <<'PY'
import pathlib, struct, sys, zlib
def tiff(pages, description=b""):
    f = bytearray(b"II*\0\0\0\0\0")
    link = 4
    for i, (w, h, bits, compression, data) in enumerate(pages):
        offset = len(f)
        f += data
        text = len(f)
        if i == 0 and description:
            f += description + b"\0"
        if len(f) % 2:
            f += b"\0"
        struct.pack_into("<I", f, link, len(f))
        entries = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 1, bits), (259, 3, 1, compression), (262, 3, 1, 1),
                   (273, 4, 1, offset), (277, 3, 1, 1), (278, 4, 1, h), (279, 4, 1, len(data))]
        if i == 0 and description:
            entries.insert(5, (270, 2, len(description) + 1, text))
        f += struct.pack("<H", len(entries))
        for tag, kind, count, value in entries:
            f += struct.pack("<HHI", tag, kind, count)
            f += struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value)
        link = len(f)
        f += b"\0\0\0\0"
    return bytes(f)
out = pathlib.Path(sys.argv[1])
deflated = zlib.compress(bytes(64 * 32 * 2))
for name, compression, data in [("none", 1, bytes(range(256)) * 16), ("deflate", 8, deflated),
                                ("lzw", 5, b"\x80\x00\x20" * 8), ("packbits", 32773, b"\x81\x00" * 32),
                                ("zstd", 50000, b"\x28\xb5\x2f\xfd" + bytes(12))]:
    (out / f"tiff-{name}-fits").write_bytes(tiff([(64, 32, 16, compression, data)]))
    (out / f"tiff-{name}-declares-more").write_bytes(tiff([(40000, 40000, 16, compression, data[:100])]))
imagej = b"ImageJ=1.53t\nimages=4\nslices=2\nframes=2\n"
(out / "tiff-imagej-shared-strips").write_bytes(tiff([(3000, 3000, 8, 8, deflated)] * 4, imagej))
PY
if [[ -d $data/ics ]]; then
  for header in "$data"/ics/*.ics; do
    name=$(basename "$header" .ics)
    cp "$header" "$seeds/$name-header"
    ids=${header%.ics}.ids
    if [[ -f $ids && $(stat -c %s "$ids") -le 131072 ]]; then
      { cat "$header"; printf '\n@@ids@@\n'; cat "$ids"; } >"$seeds/$name-pair"
    fi
  done
else
  echo "fuzz: $data/ics not found; starting from the kept inputs only" >&2
fi
# Small versions of the real headers: every size cut to a few samples, the
# data made to fit (compressed where the header says so), so that the reads
# get past the size checks within the fuzzer's input length.
if [[ -d $data/ics ]]; then
  /usr/bin/python3 - "$data/ics" "$seeds" <<'PY'
import gzip, pathlib, sys
for header in sorted(pathlib.Path(sys.argv[1]).glob("*.ics")):
    text = header.read_bytes()
    if len(text) > 20000:
        continue
    lines = text.split(b"\n")
    bits, samples, gz = 8, 1, False
    for i, line in enumerate(lines):
        f = line.rstrip(b"\r").split(b"\t")
        if f[:2] == [b"layout", b"sizes"] and len(f) > 3:
            sizes = [int(x) for x in f[2:] if x.strip().isdigit()]
            if not sizes:
                break
            bits = sizes[0]
            small = [min(s, 5) for s in sizes[1:]]
            for s in small:
                samples *= s
            lines[i] = b"\t".join([b"layout", b"sizes", str(bits).encode()] + [str(s).encode() for s in small])
        if f[:2] == [b"representation", b"compression"] and len(f) > 2 and f[2].startswith(b"gzip"):
            gz = True
    data = bytes((i * 37) & 255 for i in range(samples * max(bits // 8, 1)))
    if gz:
        data = gzip.compress(data)
    out = pathlib.Path(sys.argv[2]) / (header.stem + "-small")
    out.write_bytes(b"\n".join(lines).split(b"\nend\n")[0] + b"\n@@ids@@\n" + data)
PY
fi
if [[ -d $data/tiff ]]; then
  find "$data/tiff" -name '*.tif' -size -100k -exec cp {} "$seeds/" \;
fi
fi

# -rss_limit_mb: a read that takes more memory than this counts as a finding.
# A finding ends a libFuzzer run; the next run goes on until the time is up.
export LSAN_OPTIONS=suppressions=$PWD/tests/fuzz/lsan.supp
end=$((SECONDS + seconds))
: >"$build/last-run-$target.log"
while ((SECONDS < end)); do
  started=$SECONDS
  nice "$build/tests/fuzz/$fuzzer" "$corpus" "$seeds" $kept \
    -dict="$dict" -max_len=${CARYNDEL_FUZZ_MAX_LEN:-20000} -timeout=30 -rss_limit_mb=2048 \
    -max_total_time=$((end - SECONDS)) -artifact_prefix="$build/crashes/$target-" -print_final_stats=1 \
    >>"$build/last-run-$target.log" 2>&1 || true
  if ((SECONDS - started < 2)); then
    echo "fuzz: the fuzzer stopped at once (see $build/last-run-$target.log)" >&2
    break
  fi
done
grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^==[0-9]+==ERROR|^SUMMARY' "$build/last-run-$target.log" || true
echo "fuzz: findings (if any) in $build/crashes/:"
ls "$build/crashes/"
