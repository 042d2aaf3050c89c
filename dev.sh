#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up a Debian 12 machine for MOXSHIFT, builds it, and then starts it or tests it.
#   ./dev.sh run [FILE...]   install what is missing, build, start the window
#                            (with FILEs selected, as "Open With" does)
#   ./dev.sh test            install what is missing, build, run every test, then
#                            the engine and CLI tests again under ASan and UBSan, the
#                            tests that run threads under TSan, the fuzz targets
#                            briefly, and the static checks (clang-format, clang-tidy);
#                            every build with warnings as errors
#   ./dev.sh fuzz [SECS]     build the libFuzzer targets with clang and run each
#                            for SECS seconds (default 300)
#   ./dev.sh tidy            configure the builds and run clang-tidy over the engine,
#                            the CLI, the windows and the tests (tools/run_clang_tidy.sh)
#   ./dev.sh package         build the Debian package build-package/moxshift_*.deb
#                            with Debian's compiler flags, and check it with lintian
#   ./dev.sh windows-release build dist/moxshift-cli-VERSION-windows-x64.zip: the
#                            statically linked moxshift-cli.exe, a text for its users
#                            and the licence
# `test` also cross-builds the engine, moxshift-cli.exe, the Win32 window, the
# installer and their tests for Windows (mingw-w64) and runs them under wine, the
# window on a virtual X display; where wine cannot run, it says so and skips them.
# Every build `test` makes treats warnings as errors, and every test runs with a home
# folder of its own that must stay empty.
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  build-essential cmake pkg-config git
  libgtest-dev libbenchmark-dev zlib1g-dev libxxhash-dev
  python3 python3-xxhash strace e2fsprogs btrfs-progs xfsprogs util-linux passwd fuse3 libfuse3-dev
  qt6-base-dev libqt6svg6 qt6-translations-l10n fonts-nanum
  desktop-file-utils appstream
  xvfb xauth x11-apps x11-utils netpbm
  scdoc man-db shared-mime-info xdg-utils libglib2.0-bin libfile-mimeinfo-perl
  bash-completion zsh fish
  dpkg-dev file lintian
)
fuzz_packages=(clang-14 libclang-rt-14-dev)
check_packages=(clang-format-14 clang-tidy-14)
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

# MOXSHIFT_JOBS: how many compilers and tests at once (default: one per CPU).
jobs=${MOXSHIFT_JOBS:-$(nproc)}

build() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build build -j"$jobs"
}

# The tests get a home folder of their own, empty (HOME and the XDG folders), and must
# leave it empty: a test writes only into its own temporary folders.
test_home=""
make_test_home() {
  test_home=$(mktemp -d "${TMPDIR:-/tmp}/moxshift-test-home.XXXXXX")
}
in_test_home() {
  HOME=$test_home XDG_CONFIG_HOME=$test_home XDG_DATA_HOME=$test_home XDG_CACHE_HOME=$test_home \
    XDG_STATE_HOME=$test_home "$@"
}
check_test_home() {
  if [ -n "$(find "$test_home" -mindepth 1 -print -quit)" ]; then
    echo "FAILED: $1 wrote into the home folder they were given ($test_home):" >&2
    find "$test_home" -mindepth 1 | sed "s|^$test_home/|  ~/|" >&2
    exit 1
  fi
}

# How long each stage took, for the summary at the end, also when a stage fails.
stage_times=()
stage="" stage_start=0
timed() {
  stage=$1 stage_start=$SECONDS
  shift
  "$@"
  stage_times+=("$(minutes $((SECONDS - stage_start)))  $stage")
  stage=""
}
minutes() { printf '%4d:%02d' $(($1 / 60)) $(($1 % 60)); }
print_stage_times() {
  echo "== Time per stage"
  [ ${#stage_times[@]} -eq 0 ] || printf '%s\n' "${stage_times[@]}"
  [ -z "$stage" ] || echo "$(minutes $((SECONDS - stage_start)))  $stage (failed)"
  echo "$(minutes $SECONDS)  in all"
}

on_exit() {
  [ -z "$test_home" ] || rm -rf "$test_home"
  [ ${#stage_times[@]} -eq 0 ] && [ -z "$stage" ] || print_stage_times
}
trap on_exit EXIT

# The tests need root for their mounts; as another user they skip those cases.
# The static checks come last (run_static_checks), after everything else.
run_tests() {
  in_test_home ctest --test-dir build --output-on-failure -j"$jobs" -LE format
  check_test_home "the tests of the Linux build"
  echo "== Fault and contention counts"
  grep -h -E '^(\[ (injected|ended|powercut) +\]|make|recover|kills|injected faults|tmpfs|ext4|btrfs|disk-full|concurrent|planted|stale|writers|fuse|remount|not run|SKIPPED)' \
    build/Testing/Temporary/LastTest.log || true
}

run_sanitizer_tests() {
  echo "== Engine and CLI tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOXSHIFT_GUI=OFF -DMOXSHIFT_SANITIZE=ON \
    -DMOXSHIFT_WERROR=ON
  cmake --build build-sanitize -j"$jobs"
  in_test_home ctest --test-dir build-sanitize --output-on-failure -j"$jobs" -LE process
  check_test_home "the tests under AddressSanitizer"
}

# Every test that runs threads (the label "threads": the window logic's work, the Qt
# window, the CRC-32's first use, the CLI's progress) under ThreadSanitizer.
run_tsan_tests() {
  echo "== The tests that run threads under ThreadSanitizer"
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOXSHIFT_TSAN=ON -DMOXSHIFT_WERROR=ON
  cmake --build build-tsan -j"$jobs"
  in_test_home ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L threads
  check_test_home "the tests under ThreadSanitizer"
}

# The Windows engine and moxshift-cli.exe, and their tests under wine, in a wine
# prefix of the build's own.
windows_build() {
  cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMOXSHIFT_LINUX_CLI="$PWD/build/cli/moxshift-cli" -DMOXSHIFT_WERROR=ON
  cmake --build build-windows -j"$jobs"
}

run_windows_tests() {
  echo "== Windows: engine, moxshift-cli.exe, window and installer tests under wine"
  windows_build
  if ! in_test_home env WINEPREFIX="$PWD/build-windows/wineprefix" WINEDEBUG=-all \
      WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d" timeout 300 wine cmd /c exit >/dev/null 2>&1; then
    echo "SKIPPED: wine cannot run Windows programs on this machine; the Windows tests did not run"
    check_test_home "wine"
    return 0
  fi
  in_test_home ctest --test-dir build-windows --output-on-failure -j"$jobs"
  check_test_home "the Windows tests under wine"
}

run_static_checks() {
  echo "== Formatting (clang-format-14, .clang-format)"
  in_test_home ctest --test-dir build --output-on-failure -L format
  check_test_home "the formatting check"
  echo "== clang-tidy-14 (.clang-tidy) over the Linux and Windows builds' sources"
  in_test_home tools/run_clang_tidy.sh
  check_test_home "clang-tidy"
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
  sed 's/$/\r/' LICENSE > "$dir/LICENSE.txt"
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

fuzz_targets=(trailer journal command_line)

fuzz_build() {
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMOXSHIFT_FUZZ=ON -DMOXSHIFT_GUI=OFF -DMOXSHIFT_TESTS=OFF -DMOXSHIFT_WERROR=ON
  cmake --build build-fuzz -j"$jobs"
}

# Each target for SECS seconds from the committed corpus; what it finds goes into
# build-fuzz/corpus (kept from run to run), crashes into build-fuzz/artifacts.
fuzz() {
  local secs=${1:-300}
  fuzz_build
  for target in "${fuzz_targets[@]}"; do
    mkdir -p "build-fuzz/corpus/$target" "build-fuzz/artifacts/$target"
    echo "== $target: $secs s"
    "build-fuzz/fuzz/${target}_fuzz" -max_total_time="$secs" -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/artifacts/$target/" "build-fuzz/corpus/$target" "fuzz/corpus/$target"
  done
}

# A short run of every target at once, from the committed corpus alone: the inputs it
# finds go into a fresh folder under build-fuzz (listed first, so libFuzzer writes
# there and never into fuzz/corpus), crashes into build-fuzz/test-artifacts.
run_fuzz_tests() {
  local secs=20 target pids=() failed=()
  echo "== The fuzz targets, $secs s each"
  fuzz_build
  rm -rf build-fuzz/test-corpus build-fuzz/test-artifacts build-fuzz/test-logs
  for target in "${fuzz_targets[@]}"; do
    mkdir -p "build-fuzz/test-corpus/$target" "build-fuzz/test-artifacts/$target" build-fuzz/test-logs
    in_test_home "build-fuzz/fuzz/${target}_fuzz" -max_total_time="$secs" -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/test-artifacts/$target/" "build-fuzz/test-corpus/$target" "fuzz/corpus/$target" \
      >"build-fuzz/test-logs/$target.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!fuzz_targets[@]}"; do
    target=${fuzz_targets[$i]}
    if wait "${pids[$i]}"; then
      echo "$target: $(grep -E '^(stat::number_of_executed_units|Done)' "build-fuzz/test-logs/$target.log" | tr '\n' ' ')"
    else
      failed+=("$target")
      echo "FAILED: $target (build-fuzz/test-logs/$target.log, build-fuzz/test-artifacts/$target/):" >&2
      tail -n 60 "build-fuzz/test-logs/$target.log" >&2
    fi
  done
  check_test_home "the fuzz targets"
  [ ${#failed[@]} -eq 0 ]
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
      exec ./build/window/qt/moxshift "$@"
    fi
    # No screen to show the window on: run it on a virtual one and take its picture.
    echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): starting MOXSHIFT under Xvfb" >&2
    echo "and saving a picture of its window instead of showing it." >&2
    exec scripts/screenshot.sh build/moxshift-window.png "$@"
    ;;
  test)
    install_missing "${packages[@]}" "${windows_packages[@]}" "${fuzz_packages[@]}" "${check_packages[@]}"
    make_test_home
    timed "build" build -DMOXSHIFT_WERROR=ON
    timed "tests" run_tests
    timed "ASan and UBSan: build and tests" run_sanitizer_tests
    timed "TSan: build and tests" run_tsan_tests
    timed "Windows: build and tests under wine" run_windows_tests
    timed "fuzz targets: build and runs" run_fuzz_tests
    timed "formatting and clang-tidy" run_static_checks
    ;;
  tidy)
    install_missing "${packages[@]}" "${windows_packages[@]}" "${check_packages[@]}"
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
    tools/run_clang_tidy.sh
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
    echo "usage: $0 run | test | fuzz [SECONDS] | tidy | package | windows-release" >&2
    exit 2
    ;;
esac
