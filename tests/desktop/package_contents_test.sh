#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the Debian package holds and says, read from the .deb alone (no root needed):
#   package_contents_test.sh DIR VERSION     (DIR holds the moxshift_*.deb CPack wrote)
set -euo pipefail

debs=("$1"/moxshift_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "expected one moxshift_*.deb in $1, found: ${debs[*]}"
  exit 1
fi
deb=${debs[0]}
version=$2
echo "package: $deb"

# shellcheck source=tests/desktop/checks.sh
. "$(dirname "$0")/checks.sh"
field() { dpkg-deb -f "$deb" "$1"; }
has_dependency() { # field package
  field "$1" | tr ',' '\n' | sed 's/^ *//; s/ *(.*//' | grep -qx -- "$2"
}

check_that "Package is moxshift" test "$(field Package)" = moxshift
check_that "Version is $version" test "$(field Version)" = "$version"
check_that "Architecture is dpkg's own" test "$(field Architecture)" = "$(dpkg --print-architecture)"
check_that "Section is utils" test "$(field Section)" = utils
check_that "Maintainer has a name and an address" bash -c '[[ $1 =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]]' _ "$(field Maintainer)"
# Found by dpkg-shlibdeps in the programs; the SVG plugin and the Korean translations
# Qt loads at run time.
for package in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6 qt6-translations-l10n; do
  check_that "Depends on $package" has_dependency Depends "$package"
done
check_that "Recommends a Hangul font" test "$(field Recommends)" = "fonts-nanum | fonts-noto-cjk"

listing=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
expected=(
  /usr/bin/moxshift
  /usr/bin/moxshift-cli
  /usr/share/applications/io.github.drovask.moxshift.desktop
  /usr/share/metainfo/io.github.drovask.moxshift.metainfo.xml
  /usr/share/icons/hicolor/scalable/apps/io.github.drovask.moxshift.svg
  /usr/share/icons/hicolor/scalable/mimetypes/application-x-moxshift.svg
  /usr/share/mime/packages/io.github.drovask.moxshift.xml
  /usr/share/kio/servicemenus/io.github.drovask.moxshift.make.desktop
  /usr/share/kio/servicemenus/io.github.drovask.moxshift.mox.desktop
  /usr/share/nemo/actions/io.github.drovask.moxshift.make.nemo_action
  /usr/share/nemo/actions/io.github.drovask.moxshift.recover.nemo_action
  /usr/share/nemo/actions/io.github.drovask.moxshift.check.nemo_action
  /usr/share/man/man1/moxshift-cli.1.gz
  /usr/share/man/man1/moxshift.1.gz
  /usr/share/bash-completion/completions/moxshift-cli
  /usr/share/zsh/vendor-completions/_moxshift-cli
  /usr/share/fish/vendor_completions.d/moxshift-cli.fish
  /usr/share/doc/moxshift/copyright
  /usr/share/doc/moxshift/changelog.gz
)
for path in "${expected[@]}"; do
  check_that "holds $path" grep -qx -- "$path" <<<"$listing"
done
check_that "holds nothing outside /usr" bash -c '! grep -v "^/usr/" <<<"$1"' _ "$listing"
check_that "holds nothing but the files above and their folders" bash -c '
  extra=$(grep -v "/$" <<<"$1" | grep -vxF -f <(printf "%s\n" "${@:2}")) || true
  [ -z "$extra" ] || { echo "  unexpected: $extra"; false; }' _ "$listing" "${expected[@]}"

# Compressed as Debian wants: gzip at its best (header byte 8 is 2) and without
# a time stamp (bytes 4 to 7 are zero), so that a rebuild gives the same bytes.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch"
for gz in /usr/share/man/man1/moxshift-cli.1.gz /usr/share/man/man1/moxshift.1.gz /usr/share/doc/moxshift/changelog.gz; do
  check_that "$gz is gzip -9n" test "$(od -An -tx1 -j4 -N5 "$scratch$gz" | tr -d ' \n')" = 0000000002
done
check_that "the changelog's newest entry is this version" \
  bash -c 'zcat "$1" | head -1 | grep -q "^moxshift ($2) "' _ "$scratch/usr/share/doc/moxshift/changelog.gz" "$version"
for program in moxshift moxshift-cli; do
  check_that "/usr/bin/$program is stripped" bash -c 'file "$1" | grep -q ", stripped"' _ "$scratch/usr/bin/$program"
done

finish_checks "package content"
