#!/usr/bin/env bash
# Sets up a Debian 12 machine for MOXSHIFT, builds it, and then starts it or tests it.
#   ./dev.sh run [FILE...]   install what is missing, build, start the window
#                            (with FILEs selected, as "Open With" does)
#   ./dev.sh test            install what is missing, build, run every test, then
#                            the engine and CLI tests again under ASan and UBSan
#   ./dev.sh fuzz [SECS]     build the libFuzzer targets with clang and run each
#                            for SECS seconds (default 300)
#   ./dev.sh package         build the Debian package build-package/moxshift_*.deb
#                            with Debian's compiler flags, and check it with lintian
#   ./dev.sh windows-release build dist/moxshift-cli-VERSION-windows-x64.zip: the
#                            statically linked moxshift-cli.exe and a text for its users
# `test` also cross-builds the engine, moxshift-cli.exe, the Win32 window, the
# installer and their tests for Windows (mingw-w64) and runs them under wine, the
# window on a virtual X display; where wine cannot run, it says so and skips them.
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  build-essential cmake pkg-config git
  libgtest-dev libbenchmark-dev zlib1g-dev libxxhash-dev
  python3 python3-xxhash strace e2fsprogs btrfs-progs xfsprogs util-linux passwd fuse3 libfuse3-dev
  qt6-base-dev libqt6svg6 fonts-nanum
  desktop-file-utils appstream
  xvfb xauth x11-apps x11-utils netpbm
  scdoc man-db shared-mime-info xdg-utils libglib2.0-bin libfile-mimeinfo-perl
  bash-completion zsh fish
  dpkg-dev file lintian
)
fuzz_packages=(clang-14 libclang-rt-14-dev)
# The Windows build: the cross compiler, GoogleTest's sources, and wine to run the result;
# NSIS for the installer, and Xvfb, xdotool and a Korean font to test the window under wine.
windows_packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine wine64
                  nsis xvfb xauth xdotool fonts-nanum x11-apps netpbm)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

jobs=$(nproc)

build() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j"$jobs"
}

# The tests need root for their mounts; as another user they skip those cases.
run_tests() {
  ctest --test-dir build --output-on-failure -j"$jobs"
  echo "== Fault and contention counts"
  grep -h -E '^(\[ (injected|ended|powercut) +\]|make|recover|kills|injected faults|tmpfs|ext4|btrfs|disk-full|concurrent|planted|stale|writers|fuse|remount|not run|SKIPPED)' \
    build/Testing/Temporary/LastTest.log || true

  echo "== Engine and CLI tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOXSHIFT_GUI=OFF -DMOXSHIFT_SANITIZE=ON
  cmake --build build-sanitize -j"$jobs"
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs" -LE process
}

# The Windows engine and moxshift-cli.exe, and their tests under wine, in a wine
# prefix of the build's own.
windows_build() {
  cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMOXSHIFT_LINUX_CLI="$PWD/build/cli/moxshift-cli"
  cmake --build build-windows -j"$jobs"
}

run_windows_tests() {
  echo "== Windows: engine, moxshift-cli.exe, window and installer tests under wine"
  windows_build
  if ! WINEPREFIX="$PWD/build-windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d" \
      timeout 300 wine cmd /c exit >/dev/null 2>&1; then
    echo "SKIPPED: wine cannot run Windows programs on this machine; the Windows tests did not run"
    return 0
  fi
  ctest --test-dir build-windows --output-on-failure -j"$jobs"
}

windows_release() {
  local version dir
  cmake -S . -B build-windows-release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DMOXSHIFT_TESTS=OFF
  cmake --build build-windows-release -j"$jobs" --target moxshift-cli
  version=$(sed -n 's/^project(moxshift VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  dir="build-windows-release/moxshift-cli-$version-windows-x64"
  rm -rf "$dir" && mkdir -p "$dir" dist
  x86_64-w64-mingw32-strip -o "$dir/moxshift-cli.exe" build-windows-release/cli/moxshift-cli.exe
  # Windows' own line ends for Notepad.
  sed 's/$/\r/' packaging/windows/README-Windows.txt > "$dir/README.txt"
  # Only DLLs that every Windows has.
  if x86_64-w64-mingw32-objdump -p "$dir/moxshift-cli.exe" | sed -n 's/^\s*DLL Name: //p' |
      grep -viE '^(kernel32|advapi32|bcrypt|msvcrt|user32|shell32|ntdll)\.dll$'; then
    echo "moxshift-cli.exe needs DLLs that Windows does not have" >&2
    exit 1
  fi
  rm -f "dist/moxshift-cli-$version-windows-x64.zip"
  (cd build-windows-release && cmake -E tar cf "../dist/moxshift-cli-$version-windows-x64.zip" --format=zip \
    "moxshift-cli-$version-windows-x64")
  echo "Built: dist/moxshift-cli-$version-windows-x64.zip"
}

# The package as Debian builds its own: hardened compiler and linker flags, dates
# from the last commit, stripped programs, then lintian's verdict.
package() {
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
  export SOURCE_DATE_EPOCH
  cmake -S . -B build-package -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOXSHIFT_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
  cmake --build build-package -j"$jobs"
  rm -f build-package/moxshift_*.deb
  (cd build-package && cpack -G DEB)
  echo "== lintian"
  lintian --fail-on error --display-info build-package/moxshift_*.deb
  echo "Built: $(ls build-package/moxshift_*.deb)"
  echo "Install it with: sudo apt install ./$(ls build-package/moxshift_*.deb)"
}

fuzz() {
  local secs=${1:-300}
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMOXSHIFT_FUZZ=ON -DMOXSHIFT_GUI=OFF -DMOXSHIFT_TESTS=OFF
  cmake --build build-fuzz -j"$jobs"
  for target in trailer journal command_line; do
    mkdir -p "build-fuzz/corpus/$target" "build-fuzz/artifacts/$target"
    echo "== $target: $secs s"
    "build-fuzz/fuzz/${target}_fuzz" -max_total_time="$secs" -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/artifacts/$target/" "build-fuzz/corpus/$target" "fuzz/corpus/$target"
  done
}

case "${1:-}" in
  run)
    install_missing "${packages[@]}"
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
    install_missing "${packages[@]}" "${windows_packages[@]}"
    build
    run_tests
    run_windows_tests
    ;;
  windows-release)
    install_missing "${windows_packages[@]}"
    windows_release
    ;;
  fuzz)
    install_missing "${packages[@]}" "${fuzz_packages[@]}"
    fuzz "${2:-}"
    ;;
  package)
    install_missing "${packages[@]}"
    package
    ;;
  *)
    echo "usage: $0 run | test | fuzz [SECONDS] | package | windows-release" >&2
    exit 2
    ;;
esac
