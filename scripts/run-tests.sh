#!/usr/bin/env bash
# Runs every test headless with ctest, each in a private runtime, home and data folder,
# so no test can touch the user's sessions, caches or trash.
set -euo pipefail
build_dir=${1:-build-test}
jobs=${2:-$(nproc)}
shift 2 || true
scratch=$(mktemp -d /tmp/tavelin-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/runtime" "$scratch/home" "$scratch/data" "$scratch/cache" "$scratch/config"
chmod 700 "$scratch/runtime"
export XDG_RUNTIME_DIR="$scratch/runtime" HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" \
  XDG_CACHE_HOME="$scratch/cache" XDG_CONFIG_HOME="$scratch/config" QT_QPA_PLATFORM=offscreen
cd "$build_dir"
ctest --output-on-failure -j "$jobs" "$@"
