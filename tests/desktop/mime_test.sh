#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The MOX file type as a desktop sees it, installed in a private prefix:
#   mime_test.sh TREE     (TREE: what `cmake --install` wrote, with the window)
# Builds the prefix's MIME and desktop databases, then asks xdg-mime and gio, with
# a scratch home and no system data, which type a file has, which icon shows it,
# and which application opens it.
set -euo pipefail

tree=$(realpath "$1")
data=$tree/share
app=io.github.drovask.moxshift
type=application/x-moxshift

for tool in update-mime-database update-desktop-database xdg-mime gio; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed"
    exit 77
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/config" "$scratch/files"

# Only the prefix and the scratch home: neither this machine's data nor the user's.
desktop_env=(env -i PATH="$tree/bin:/usr/bin:/bin" HOME="$scratch/home"
  XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
  XDG_CONFIG_DIRS="$scratch/config" XDG_DATA_DIRS="$data" XDG_CACHE_HOME="$scratch/home/.cache"
  GIO_USE_VFS=local LC_ALL=C.UTF-8)

"${desktop_env[@]}" update-mime-database "$data/mime"
"${desktop_env[@]}" update-desktop-database "$data/applications"

# shellcheck source=tests/desktop/checks.sh
. "$(dirname "$0")/checks.sh"

# xdg-mime asks gio under GNOME, File::MimeInfo's mimetype elsewhere.
desktops=(GNOME)
if command -v mimetype >/dev/null; then
  desktops+=(X-Generic)
else
  echo "note: mimetype (libfile-mimeinfo-perl) is not installed; xdg-mime outside GNOME is not asked"
fi

# Content that no sniffing takes for text: the name alone decides.
head -c 4096 /dev/urandom >"$scratch/sample"
cases=( # name  expected type ("-": anything but ours)
  "x.mox" "$type"
  "X.MOX" "$type"
  "film.avi.Mox" "$type"
  "이름 있는 파일.mox" "$type"
  "x.mox.bak" "-"
  "mox" "-"
  "x.moxx" "-"
)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  name=${cases[i]} want=${cases[i + 1]}
  file=$scratch/files/$name
  cp "$scratch/sample" "$file"
  got=$("${desktop_env[@]}" gio info -a standard::content-type "$file" | sed -n 's/^ *standard::content-type: //p')
  for desktop in "${desktops[@]}"; do
    got+=" $("${desktop_env[@]}" XDG_CURRENT_DESKTOP="$desktop" xdg-mime query filetype "$file")"
  done
  if [ "$want" = - ]; then
    [[ " $got " != *" $type "* ]] && got=- # no tool said ours
    check "type of '$name' (gio, xdg-mime ${desktops[*]})" - "$got"
  else
    check "type of '$name' (gio, xdg-mime ${desktops[*]})" "$(printf "$want %.0s" x "${desktops[@]}")" "$got "
  fi
done

# The icon: named after the type (application/x-moxshift: application-x-moxshift), in hicolor's
# mimetypes folder, and a well-formed SVG.
icons=$("${desktop_env[@]}" gio info -a standard::icon "$scratch/files/x.mox" | sed -n 's/^ *standard::icon: //p')
check "first icon gio names for x.mox" application-x-moxshift "${icons%%,*}"
svg=$data/icons/hicolor/scalable/mimetypes/application-x-moxshift.svg
check "root element of $svg" "{http://www.w3.org/2000/svg}svg" \
  "$(python3 -c 'import sys, xml.etree.ElementTree as E; print(E.parse(sys.argv[1]).getroot().tag)' "$svg" 2>&1)"

# The comments, English and Korean, as the database holds them.
entry=$data/mime/${type}.xml
check "English comment" "MOX file" \
  "$(python3 -c 'import sys, xml.etree.ElementTree as E
ns = "{http://www.freedesktop.org/standards/shared-mime-info}"
print([c.text for c in E.parse(sys.argv[1]).getroot().iter(ns + "comment") if not c.attrib][0])' "$entry")"
check "Korean comment" "MOX 파일" \
  "$(python3 -c 'import sys, xml.etree.ElementTree as E
ns = "{http://www.freedesktop.org/standards/shared-mime-info}"
lang = "{http://www.w3.org/XML/1998/namespace}lang"
print([c.text for c in E.parse(sys.argv[1]).getroot().iter(ns + "comment") if c.get(lang) == "ko"][0])' "$entry")"

# "Open With": MOXSHIFT opens the type, for xdg-mime and for GLib.
check "xdg-mime query default" "$app.desktop" "$("${desktop_env[@]}" xdg-mime query default "$type")"
check "gio's default application" "$app.desktop" \
  "$("${desktop_env[@]}" gio mime "$type" | sed -n 's/^Default application for .*: //p')"

# The metainfo names the same type for software centres.
check "metainfo mediatype" "$type" \
  "$(python3 -c 'import sys, xml.etree.ElementTree as E
print(" ".join(m.text for m in E.parse(sys.argv[1]).getroot().iter("mediatype")))' "$data/metainfo/$app.metainfo.xml")"

finish_checks "MIME"
