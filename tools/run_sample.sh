#!/usr/bin/env bash
# Sets everything up, builds, writes the bundled synthetic sample stack into
# sample/ and segments it (shape seeds, the nucleus size read off the stack),
# then once more with the erosion seeds for comparison.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
mkdir -p sample
build/tools/synth/caryndel-synth sample/embryo --size 256x256x40 --nuclei 24 --seed 7 --xy 0.4 --z 1.0
if [[ -x build/cli/caryndel-segment ]]; then
  build/cli/caryndel-segment sample/embryo.ics --out-dir sample/results
  echo "Results are in $(pwd)/sample/results"
  echo "Agreement with the sample's ground truth (nuclei matched at IoU > 0.5):"
  build/tools/caryndel-score sample/embryo_gt.ics sample/results/Lembryo_t001.ics
  # The same stack with the erosion seeds, the interactive program's method
  # (see "Seed methods" in the README).
  build/cli/caryndel-segment sample/embryo.ics --seeds erosion --out-dir sample/results-erosion --quiet > /dev/null
  echo "With --seeds erosion (results in $(pwd)/sample/results-erosion):"
  build/tools/caryndel-score sample/embryo_gt.ics sample/results-erosion/Lembryo_t001.ics
else
  echo "The command-line segmenter is not built yet; the sample stack is sample/embryo.ics."
fi
