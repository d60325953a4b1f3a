#!/usr/bin/env bash
# Fuzzes the stack readers (ICS header and time points, TIFF) with libFuzzer
# for a bounded time.
#
#   tools/fuzz.sh [SECONDS]          (default 300)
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
data=${CARYNDEL_DATA_DIR:-../shared/data}
build=build-fuzz

tools/setup.sh --fuzz >/dev/null
if [[ ! -f $build/build.ninja ]]; then
  flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCARYNDEL_SUBDIRS="stack;tests" -DCARYNDEL_BUILD_GUI=OFF -DCARYNDEL_FUZZ=ON \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
fi
nice cmake --build "$build" --target stack_reader_fuzz

# Seeds: every ICS header alone and, where the data file is small, with it;
# small TIFF files whole.
seeds=$build/seeds
mkdir -p "$seeds" "$build/corpus" "$build/crashes"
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

# -rss_limit_mb: a read that takes more memory than this counts as a finding.
# A finding ends a libFuzzer run; the next run goes on until the time is up.
export LSAN_OPTIONS=suppressions=$PWD/tests/fuzz/lsan.supp
end=$((SECONDS + seconds))
: >"$build/last-run.log"
while ((SECONDS < end)); do
  started=$SECONDS
  nice "$build/tests/fuzz/stack_reader_fuzz" "$build/corpus" "$seeds" tests/fuzz/corpus-regress \
    -dict=tests/fuzz/ics.dict -max_len=${CARYNDEL_FUZZ_MAX_LEN:-20000} -timeout=30 -rss_limit_mb=2048 \
    -max_total_time=$((end - SECONDS)) -artifact_prefix="$build/crashes/" -print_final_stats=1 \
    >>"$build/last-run.log" 2>&1 || true
  if ((SECONDS - started < 2)); then
    echo "fuzz: the fuzzer stopped at once (see $build/last-run.log)" >&2
    break
  fi
done
grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^==[0-9]+==ERROR|^SUMMARY' "$build/last-run.log" || true
echo "fuzz: findings (if any) in $build/crashes/:"
ls "$build/crashes/"
