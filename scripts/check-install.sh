#!/usr/bin/env bash
# Installs the SDK from a build directory into a temporary prefix, then builds and runs
# examples/minimal-host against the installed package (CMake package and pkg-config), and checks that
# the installed SDK library exports its public interface only.
#   bash scripts/check-install.sh [BUILD_DIR]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
[ -f "$BUILD/CMakeCache.txt" ] || { echo "check-install: $BUILD is not a configured build" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vistrel-install-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
PREFIX="$WORK/prefix"

cmake --build "$BUILD" --target flutter_vistrel -j "${JOBS:-4}" >/dev/null
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null

LIB=$(find "$PREFIX" -name 'libflutter_vistrel.so.*.*.*' | head -n 1)
[ -n "$LIB" ] || { echo "check-install: no versioned libflutter_vistrel.so in the prefix" >&2; exit 1; }
SONAME=$(objdump -p "$LIB" | awk '/SONAME/ { print $2 }')
[ "$SONAME" = "libflutter_vistrel.so.1" ] || { echo "check-install: soname is '$SONAME'" >&2; exit 1; }

# Every defined dynamic symbol is the SDK's public interface: the Vistrel and VTSetupConfiguration
# classes, the exported constants and the plug-in registration.
LEAKED=$(nm -DC --defined-only "$LIB" | awk '{ $1 = ""; $2 = ""; sub(/^  /, ""); print }' |
  grep -Ev '^vistrel::(Vistrel::|VTSetupConfiguration::|registerVistrelFlutterPlugin\(|vistrelFlutterBridgeInterface\(|VT[A-Za-z_]+$|VISTREL_[A-Z_]+$)' |
  grep -Ev '^(_init|_fini|_edata|_end|__bss_start)$' || true)
if [ -n "$LEAKED" ]; then
  echo "check-install: the SDK library exports more than its public interface:" >&2
  echo "$LEAKED" | head -20 >&2
  exit 1
fi
echo "check-install: $(nm -D --defined-only "$LIB" | wc -l) exported symbols, all public"

# The CMake package.
cmake -S "$ROOT/examples/minimal-host" -B "$WORK/host" -G Ninja -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null
cmake --build "$WORK/host" >/dev/null
ldd "$WORK/host/minimal-host" | grep -q "$PREFIX/.*libflutter_vistrel.so.1" ||
  { echo "check-install: minimal-host does not load the installed SDK" >&2; exit 1; }
"$WORK/host/minimal-host" "$WORK/container-cmake"

# The pkg-config file.
PC_DIR=$(dirname "$(find "$PREFIX" -name vistrel.pc | head -n 1)")
# shellcheck disable=SC2046
c++ -std=c++20 "$ROOT/examples/minimal-host/main.cpp" -o "$WORK/minimal-host-pc" \
  $(PKG_CONFIG_PATH="$PC_DIR" pkg-config --cflags --libs vistrel)
"$WORK/minimal-host-pc" "$WORK/container-pc"
echo "check-install: minimal-host built and ran against $PREFIX (CMake package and pkg-config)"
