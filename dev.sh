#!/usr/bin/env bash
# Sets up a Debian 12 machine for MOXSHIFT, builds it, and then starts it or tests it.
#   ./dev.sh run [FILE...]   install what is missing, build, start the window
#                            (with FILEs selected, as "Open With" does)
#   ./dev.sh test   install what is missing, build, run every test
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  build-essential cmake pkg-config git
  libgtest-dev libbenchmark-dev zlib1g-dev
  qt6-base-dev libqt6svg6 fonts-nanum
  desktop-file-utils appstream
  xvfb xauth x11-apps x11-utils netpbm
)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

build() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j"$(nproc)"
}

case "${1:-}" in
  run)
    install_missing
    build
    shift
    files=()  # relative to where dev.sh was started, not to the repository
    for f in "$@"; do [[ $f = /* ]] && files+=("$f") || files+=("$OLDPWD/$f"); done
    set -- "${files[@]}"
    if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
      exec ./build/gui/moxshift "$@"
    fi
    # No screen to show the window on: run it on a virtual one and take its picture.
    echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): starting MOXSHIFT under Xvfb" >&2
    echo "and saving a picture of its window instead of showing it." >&2
    exec scripts/screenshot.sh build/moxshift-window.png "$@"
    ;;
  test)
    install_missing
    build
    ctest --test-dir build --output-on-failure -j"$(nproc)"
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
