#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian package on this machine as a user would, checks that the
# system now knows MOXSHIFT (the programs, the manual pages, the MOX file type,
# "Open With", the completions), removes it again and checks that nothing of it
# is left:
#   package_install_test.sh DIR      (DIR holds the moxshift_*.deb CPack wrote)
# Needs root and every dependency already installed (./dev.sh test installs
# them); otherwise, or when a moxshift package is installed already, it changes
# nothing and exits 77.
set -euo pipefail

debs=("$(realpath "$1")"/moxshift_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "expected one moxshift_*.deb in $1, found: ${debs[*]}"
  exit 1
fi
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
app=io.github.drovask.moxshift

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: installing a package needs root"
  exit 77
fi
for tool in apt-get dpkg man xdg-mime gio bash; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed"
    exit 77
  fi
done
state=$(dpkg-query -W -f='${db:Status-Status}' moxshift 2>/dev/null || true)
if [ -n "$state" ] && [ "$state" != not-installed ]; then
  echo "SKIPPED: moxshift is on this machine already ($state); this test leaves it alone"
  exit 77
fi
if grep -Eqs '^path-exclude *=? */usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  echo "SKIPPED: dpkg is told not to install manual pages here (/etc/dpkg/dpkg.cfg.d)"
  exit 77
fi

# apt waits for the package system's lock instead of failing while another
# install runs; it reads the .deb as root, wherever the build tree is.
apt=(apt-get -q -y --no-install-recommends -o DPkg::Lock::Timeout=600 -o APT::Sandbox::User=root)
others=$("${apt[@]}" -s install "$deb" | awk '$1 == "Inst" && $2 != "moxshift" {print $2}')
if [ -n "$others" ]; then
  echo "SKIPPED: installing the package would also install:" $others
  echo "         (./dev.sh test installs them first)"
  exit 77
fi

scratch=$(mktemp -d)
remove() { "${apt[@]}" purge moxshift; }
cleanup() {
  state=$(dpkg-query -W -f='${db:Status-Status}' moxshift 2>/dev/null || true)
  if [ -n "$state" ] && [ "$state" != not-installed ]; then
    echo "removing the package after a failure"
    remove >/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# shellcheck source=tests/desktop/checks.sh
. "$(dirname "$0")/checks.sh"
# What a user's session sees: the system's data and nothing of this environment's.
user=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$scratch/home" LC_ALL=C.UTF-8 MANPAGER=cat MANWIDTH=200)
mkdir -p "$scratch/home"
head -c 4096 /dev/urandom >"$scratch/film.avi.mox"
mox_type() {
  "${user[@]}" XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$scratch/film.avi.mox"
}

echo "== installing $deb"
"${apt[@]}" install "$deb"
check "package state" "installed $version" "$(dpkg-query -W -f='${db:Status-Status} ${Version}' moxshift)"
mapfile -t files < <(dpkg -L moxshift | while read -r path; do [ -d "$path" ] || echo "$path"; done)

check "moxshift-cli --version" "moxshift-cli $version" "$("${user[@]}" moxshift-cli --version)"
check "man -w moxshift-cli" /usr/share/man/man1/moxshift-cli.1.gz "$("${user[@]}" man -w moxshift-cli)"
check "man -w moxshift" /usr/share/man/man1/moxshift.1.gz "$("${user[@]}" man -w moxshift)"
check "man moxshift-cli shows the recover form" 1 \
  "$("${user[@]}" man moxshift-cli | tr '\n' ' ' | tr -s ' ' |
    grep -o 'moxshift-cli recover \[-r|--recursive\] \[-k|--keep\] \[--progress|--no- \?progress|-q\] \[--\] FILE\.\.\.' |
    wc -l)"
check "type of a .mox file" application/x-moxshift "$(mox_type)"
check "the icon of that type" application-x-moxshift \
  "$("${user[@]}" gio info -a standard::icon "$scratch/film.avi.mox" | sed -n 's/^ *standard::icon: \([^,]*\).*/\1/p')"
check "the application that opens it" "$app.desktop" \
  "$("${user[@]}" xdg-mime query default application/x-moxshift)"
if [ -f /usr/share/bash-completion/bash_completion ]; then
  check "bash completion" "complete -F _moxshift_cli moxshift-cli" \
    "$("${user[@]}" bash --norc --noprofile -c \
       '. /usr/share/bash-completion/bash_completion && __load_completion moxshift-cli && complete -p moxshift-cli')"
else
  echo "note: bash-completion is not installed; bash's completion is not asked"
fi
if command -v zsh >/dev/null; then
  check "zsh completion on zsh's \$fpath" /usr/share/zsh/vendor-completions/_moxshift-cli \
    "$("${user[@]}" zsh -fc 'found=(${^fpath}/_moxshift-cli(N)); print -r -- $found[1]')"
fi
if command -v fish >/dev/null; then
  check "fish completes 'moxshift-cli re'" "recover repair" \
    "$("${user[@]}" fish -c "complete --do-complete 'moxshift-cli re'" | cut -f1 | sort | xargs)"
fi

echo "== removing it"
remove
check "package state" "" "$(dpkg-query -W -f='${db:Status-Status}' moxshift 2>/dev/null | grep -v not-installed || true)"
left=()
for path in "${files[@]}" /usr/share/doc/moxshift; do
  [ ! -e "$path" ] || left+=("$path")
done
check "files left of ${#files[@]}" "" "${left[*]}"
check "type of a .mox file" "no" "$([ "$(mox_type)" = application/x-moxshift ] && echo yes || echo no)"
check "MIME and desktop databases naming moxshift" "" \
  "$(grep -ls moxshift /usr/share/mime/globs2 /usr/share/mime/types /usr/share/applications/mimeinfo.cache || true)"
check "man -w moxshift-cli" "" "$("${user[@]}" man -w moxshift-cli 2>/dev/null || true)"
# man-db's trigger keeps the index entries of removed pages until its daily run
# (man-db.service) purges them; purge them now, as that run would.
if "${user[@]}" whatis moxshift-cli >/dev/null 2>&1 && id man >/dev/null 2>&1; then
  runuser -u man -- mandb --quiet || true
fi
check "whatis moxshift-cli" "" "$("${user[@]}" whatis moxshift-cli 2>/dev/null || true)"

finish_checks "package install"
