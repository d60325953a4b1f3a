#!/usr/bin/env bash
# Sets everything up, builds, and runs every test. GUI tests need an X
# server for OpenGL, so the whole suite runs under a virtual one.
#
#   tools/run_tests.sh             Release build in build/, every test
#   tools/run_tests.sh --sanitize  a build with AddressSanitizer and
#       UndefinedBehaviorSanitizer in build-sanitize/, and the headless tests
#       in it: stack, engine, writers, pipeline, command-line segmenter, the
#       batch run and the kept fuzz inputs. The window programs and the 3D
#       views are left out (their Qt, VTK and Mesa libraries are not built
#       with the sanitizers and would only report their own leaks). Takes
#       several times as long as the ordinary run; CI does not use it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} == --sanitize ]]; then
  tools/setup.sh --no-build
  build=build-sanitize
  flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  if [[ ! -f $build/build.ninja ]]; then
    launcher=()
    if command -v ccache >/dev/null; then
      launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCARYNDEL_BUILD_GUI=OFF \
      -DCARYNDEL_SUBDIRS="stack;mls;results;pipeline;tools;cli;batch;tests" \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" "${launcher[@]}"
  fi
  cmake --build "$build" -j "$(nproc)"
  # Leaks count as failures; an error stops the test that made it.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export LSAN_OPTIONS=suppressions=$PWD/tests/fuzz/lsan.supp
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -E '^layering'
  exit
fi

tools/setup.sh
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build --output-on-failure -j "$(nproc)"
