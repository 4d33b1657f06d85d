#!/usr/bin/env bash
# Runs the screenshot tour under its own Xvfb (OpenGL through Mesa llvmpipe) in a private home,
# at device pixel ratio 1 and 2, into <build dir>/screenshots/. Usage: screenshots.sh [build dir]
set -euo pipefail
build_dir=$(cd "${1:-build}" && pwd)
out="$build_dir/screenshots"
scratch=$(mktemp -d /tmp/tavelin-shots.XXXXXX)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The server picks a free display itself (-displayfd): parallel runs never race for a number.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
if [ ! -s "$scratch/display" ]; then
  echo "screenshots: Xvfb did not start" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
fi

mkdir -p "$scratch/home" "$scratch/runtime" "$scratch/data" "$scratch/cache" "$scratch/config" "$out"
chmod 700 "$scratch/runtime"
unset QT_QPA_PLATFORMTHEME XDG_CURRENT_DESKTOP QT_QUICK_BACKEND
export DISPLAY=":$(head -n1 "$scratch/display")" QT_QPA_PLATFORM=xcb LANG=de_DE.UTF-8 \
  HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data" \
  XDG_CACHE_HOME="$scratch/cache" XDG_CONFIG_HOME="$scratch/config"
# A sanitizer build (build-test) may be used too; leaks of the X and D-Bus client libraries at exit
# are not what the tour looks at.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
for ratio in 1 2; do
  QT_SCALE_FACTOR=$ratio "$build_dir/tests/screenshot_tour" "$out"
done
