#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmark tools and times whole moxshift-cli commands against their
# baselines in one run (see bench/compare.py for what is compared).
#   bench/compare.sh [--runs N] [--size-mib M] [--dir DIR] [--in-place-only] [--cli-before OTHER-CLI]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOXSHIFT_GUI=OFF -DMOXSHIFT_TESTS=OFF \
  -DMOXSHIFT_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null
exec python3 bench/compare.py --cli build-bench/cli/moxshift-cli \
  --cli-nojournal build-bench/bench/moxshift-cli-nojournal --baseline build-bench/bench/baseline_io \
  --safe-floor build-bench/bench/safe_floor "$@"
