#!/usr/bin/env bash
# Sets everything up, builds, and runs every test. GUI tests need an X
# server for OpenGL, so the whole suite runs under a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build --output-on-failure -j "$(nproc)"
