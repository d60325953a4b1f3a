#!/usr/bin/env bash
# Installs the built Python module `caryndel` into a Python's site-packages:
#
#   tools/install_python.sh [PYTHON [BUILD_DIR]]
#
# PYTHON defaults to the python3 on the PATH, BUILD_DIR to build/. In a virtual environment (made
# with `python3 -m venv --system-site-packages`, so that it sees Debian's
# numpy) the module goes into the environment's site-packages, else into the
# user's (python3 -m site --user-site). Build first (tools/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

python=${1:-python3}
package=${2:-build}/python/caryndel
if ! compgen -G "$package/_caryndel*.so" >/dev/null; then
  echo "install_python: $package holds no built module; run tools/setup.sh first" >&2
  exit 1
fi
built_for=$(basename "$package"/_caryndel*.so)
suffix=$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
if [[ $built_for != "_caryndel$suffix" ]]; then
  echo "install_python: the module was built as $built_for, which $python (wanting _caryndel$suffix) cannot load;" \
       "configure with -DCARYNDEL_PYTHON=$(command -v "$python") and build again" >&2
  exit 1
fi
if ! "$python" -c 'import numpy' 2>/dev/null; then
  echo "install_python: $python cannot import numpy (Debian: python3-numpy; a virtual environment needs" \
       "--system-site-packages)" >&2
  exit 1
fi
site=$("$python" -c 'import site, sys
print(site.getsitepackages()[0] if sys.prefix != sys.base_prefix else site.getusersitepackages())')
mkdir -p "$site"
rm -rf "$site/caryndel.new"
cp -r "$package" "$site/caryndel.new"
rm -rf "$site/caryndel"
mv "$site/caryndel.new" "$site/caryndel"
echo "caryndel installed into $site"
