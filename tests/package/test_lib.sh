# What the package tests share: sourced by each of them.

# Ends the test as skipped (ctest's SKIP_RETURN_CODE 77), saying why.
skip() {
  echo "SKIP: $*"
  exit 77
}

# Ends the test as failed, saying why.
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
