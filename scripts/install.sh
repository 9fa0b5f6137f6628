#!/usr/bin/env bash
# Installs the built plug-in (VST3 and LV2) and the Standalone program where hosts and
# shells look for them, or removes exactly what an earlier install put there.
#
#   bash scripts/install.sh [--system [--prefix DIR]] [--from DIR] [--uninstall]
#
# For this user (the default):
#   ~/.vst3/Vantoli.vst3, ~/.lv2/Vantoli.lv2, ~/.local/lib/vantoli/Vantoli (with the
#   window's program vantoli-webview beside it, as in each bundle) and the command
#   ~/.local/bin/Vantoli; what went where is kept in
#   ~/.local/share/vantoli/installed.txt.
# For everyone (--system, as root): the same under PREFIX (default /usr/local):
#   PREFIX/lib/vst3, PREFIX/lib/lv2, PREFIX/lib/vantoli, PREFIX/bin and
#   PREFIX/share/vantoli/installed.txt.
# --from DIR takes the bundles from DIR (default: the Release artefacts of the build tree).
# --uninstall removes what that list names, and the folders the install created once they
# are empty; nothing else.
#
# Each bundle is copied under a hidden temporary name beside its destination and renamed
# into place, so a host never sees a half-copied bundle under the real name. Beside each
# plug-in binary and the program, library-links/ holds links to the system's GTK 3 and
# WebKitGTK under the unversioned names JUCE's own web view (the sign-in window) opens
# them by (only Debian's -dev packages provide those names); the binaries look in that
# folder first.
set -euo pipefail
# Relative paths given on the command line are taken from where the script was started.
caller_dir=$PWD
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"

umask 022

usage() {
  echo "usage: bash scripts/install.sh [--system [--prefix DIR]] [--from DIR] [--uninstall]" >&2
  exit 2
}

absolute() {
  case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s\n' "$caller_dir/$1" ;;
  esac
}

system=0
uninstall=0
prefix=""
from=""
while [ "$#" -gt 0 ]; do
  case $1 in
    --system) system=1; shift ;;
    --uninstall) uninstall=1; shift ;;
    --prefix|--from)
      if [ "$#" -lt 2 ] || [ -z "$2" ]; then
        echo "install: $1 needs a folder" >&2
        usage
      fi
      if [ "$1" = --prefix ]; then prefix=$(absolute "$2"); else from=$(absolute "$2"); fi
      shift 2
      ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "install: unknown argument $1" >&2; usage ;;
  esac
done
if [ -n "$prefix" ] && [ "$system" -eq 0 ]; then
  echo "install: --prefix goes with --system" >&2
  usage
fi

if [ "$system" -eq 1 ]; then
  prefix=${prefix:-/usr/local}
  prefix=${prefix%/}
  vst3_dir=$prefix/lib/vst3
  lv2_dir=$prefix/lib/lv2
  program_dir=$prefix/lib/vantoli
  bin_dir=$prefix/bin
  share_dir=$prefix/share/vantoli
else
  home=${HOME%/}
  vst3_dir=$home/.vst3
  lv2_dir=$home/.lv2
  program_dir=$home/.local/lib/vantoli
  bin_dir=$home/.local/bin
  share_dir=$home/.local/share/vantoli
fi
manifest=$share_dir/installed.txt

vst3_dest=$vst3_dir/Vantoli.vst3
lv2_dest=$lv2_dir/Vantoli.lv2
program_dest=$program_dir/Vantoli
webview_dest=$program_dir/vantoli-webview
links_dest=$program_dir/library-links
command_dest=$bin_dir/Vantoli

# ---------------------------------------------------------------------------------------
# Uninstall
# ---------------------------------------------------------------------------------------

# What an install puts there; a manifest line naming anything else is left alone.
is_item() {
  local item
  for item in "$vst3_dest" "$lv2_dest" "$program_dest" "$webview_dest" "$links_dest" "$command_dest"; do
    if [ "$1" = "$item" ]; then return 0; fi
  done
  return 1
}

# The folders an install may create on the way to what it puts there.
is_folder_on_the_way() {
  local item
  for item in "$vst3_dest" "$lv2_dest" "$program_dest" "$command_dest" "$manifest"; do
    item=$(dirname "$item")
    while [ "$item" != / ] && [ "$item" != . ]; do
      if [ "$1" = "$item" ]; then return 0; fi
      item=$(dirname "$item")
    done
  done
  return 1
}

if [ "$uninstall" -eq 1 ]; then
  if [ ! -f "$manifest" ]; then
    echo "Nothing to uninstall: no Vantoli install is recorded in $manifest"
    exit 0
  fi
  dirs=()
  while IFS=' ' read -r kind path; do
    [ -n "$path" ] || continue
    case $kind in
      item)
        if ! is_item "$path"; then
          echo "install: leaving $path alone: Vantoli does not install there" >&2
        elif [ -e "$path" ] || [ -L "$path" ]; then
          rm -rf -- "$path"
          echo "removed     $path"
        fi
        ;;
      dir)
        if is_folder_on_the_way "$path"; then dirs+=("$path"); fi
        ;;
    esac
  done < "$manifest"
  rm -f -- "$manifest"
  echo "removed     $manifest"
  # Deepest first, and only while empty: whatever else lives there stays.
  for ((i = ${#dirs[@]} - 1; i >= 0; i--)); do
    rmdir -- "${dirs[i]}" 2>/dev/null || true
  done
  rmdir -- "$share_dir" 2>/dev/null || true
  exit 0
fi

# ---------------------------------------------------------------------------------------
# Install
# ---------------------------------------------------------------------------------------

if [ -z "$from" ]; then
  case $build_dir in
    /*) from=$build_dir/source/Vantoli_artefacts/Release ;;
    *) from=$PWD/$build_dir/source/Vantoli_artefacts/Release ;;
  esac
fi
vst3_src=$from/VST3/Vantoli.vst3
lv2_src=$from/LV2/Vantoli.lv2
program_src=$from/Standalone/Vantoli
webview_src=$from/Standalone/vantoli-webview
for artefact in "$vst3_src" "$lv2_src" "$program_src" "$webview_src"; do
  if [ ! -e "$artefact" ]; then
    echo "install: $artefact is missing. Build first: bash scripts/build.sh" >&2
    exit 1
  fi
done
# Each bundle carries the window's program (vantoli-webview) beside its binary.
if [ ! -f "$lv2_src/manifest.ttl" ] || [ ! -x "$lv2_src/vantoli-webview" ] \
    || [ -z "$(find "$vst3_src/Contents" -mindepth 2 -maxdepth 2 -name '*.so' 2>/dev/null)" ] \
    || [ -z "$(find "$vst3_src/Contents" -mindepth 2 -maxdepth 2 -name 'vantoli-webview' -perm -u+x 2>/dev/null)" ]; then
  echo "install: the bundles in $from are incomplete. Build first: bash scripts/build.sh" >&2
  exit 1
fi

if [ "$system" -eq 1 ]; then
  existing=$prefix
  while [ ! -e "$existing" ]; do existing=$(dirname "$existing"); done
  if [ ! -w "$existing" ]; then
    echo "install: $existing is not writable; install for everyone as root: sudo bash scripts/install.sh --system" >&2
    exit 1
  fi
fi

# Where the system keeps the versioned GTK 3 and WebKitGTK libraries.
multiarch=""
if command -v dpkg-architecture >/dev/null 2>&1; then
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || true)
fi
if [ -z "$multiarch" ] && command -v gcc >/dev/null 2>&1; then
  multiarch=$(gcc -print-multiarch 2>/dev/null || true)
fi

find_library() {
  local soname=$1 dir path
  local dirs=()
  if [ -n "$multiarch" ]; then dirs+=("/usr/lib/$multiarch" "/lib/$multiarch"); fi
  for dir in "${dirs[@]}"; do
    if [ -e "$dir/$soname" ]; then printf '%s\n' "$dir/$soname"; return 0; fi
  done
  # ldconfig lists every architecture's copy; take this architecture's when it can tell.
  if command -v ldconfig >/dev/null 2>&1 || [ -x /sbin/ldconfig ]; then
    while read -r path; do
      if [ -e "$path" ] && { [ -z "$multiarch" ] || [[ $path == */"$multiarch"/* ]]; }; then
        printf '%s\n' "$path"
        return 0
      fi
    done < <(PATH=$PATH:/sbin:/usr/sbin ldconfig -p 2>/dev/null | awk -v n="$soname" '$1 == n { print $NF }')
  fi
  for dir in /usr/lib64 /usr/lib /lib64 /lib; do
    if [ -e "$dir/$soname" ]; then printf '%s\n' "$dir/$soname"; return 0; fi
  done
  return 1
}

link_names=(libgtk-3.so libwebkit2gtk-4.0.so)
link_targets=()
for soname in libgtk-3.so.0 libwebkit2gtk-4.0.so.37; do
  if target=$(find_library "$soname"); then
    link_targets+=("$target")
  else
    link_targets+=("")
    echo "install: $soname not found; the window will show what to install instead of the page"
  fi
done

# Makes the folder LINKS holding the links that were found.
make_library_links() {
  local links=$1 i
  mkdir -p -- "$links"
  for i in "${!link_names[@]}"; do
    if [ -n "${link_targets[i]}" ]; then ln -sfn -- "${link_targets[i]}" "$links/${link_names[i]}"; fi
  done
}

# The manifest: "item PATH" for what was installed, "dir PATH" for each folder the install
# created on the way, in the order created. A second install keeps the folders the first
# one recorded.
recorded_dirs=()
if [ -f "$manifest" ]; then
  while IFS=' ' read -r kind path; do
    if [ "$kind" = dir ] && [ -n "$path" ]; then recorded_dirs+=("$path"); fi
  done < "$manifest"
fi

make_dir() {
  local dir=$1 missing=() d
  d=$dir
  while [ ! -e "$d" ]; do
    missing=("$d" "${missing[@]}")
    d=$(dirname "$d")
  done
  mkdir -p -- "$dir"
  if [ "${#missing[@]}" -gt 0 ]; then recorded_dirs+=("${missing[@]}"); fi
}

# What is moved in by the current step; the exit trap removes it after a failure and
# puts back what it had moved aside.
staging=""
set_aside=""
destination=""
on_exit() {
  local status=$?
  if [ -n "$staging" ]; then rm -rf -- "$staging"; fi
  if [ -n "$set_aside" ]; then
    if [ -e "$destination" ]; then
      rm -rf -- "$set_aside"
    else
      mv -T -- "$set_aside" "$destination"
    fi
  fi
  if [ "$status" -ne 0 ]; then
    echo "install: stopped before the end; run it again, or undo it: bash scripts/install.sh --uninstall" >&2
  fi
}
trap on_exit EXIT
trap 'exit 1' INT TERM HUP

# Renames the staged copy over DESTINATION. A file or link is replaced by the rename
# itself; an older folder is moved aside first and removed once the new one is in place.
move_into_place() {
  destination=$1
  local name
  name=$(basename "$destination")
  if [ -d "$destination" ] && [ ! -L "$destination" ]; then
    set_aside=$(dirname "$destination")/.$name.replaced.$$
    rm -rf -- "$set_aside"
    mv -T -- "$destination" "$set_aside"
  fi
  mv -T -- "$staging" "$destination"
  staging=""
  if [ -n "$set_aside" ]; then
    rm -rf -- "$set_aside"
    set_aside=""
  fi
}

stage_path() {
  printf '%s\n' "$(dirname "$1")/.$(basename "$1").installing.$$"
}

# The folders first, then the manifest naming everything this install is about to put
# there, so that even an install that stops half-way can be uninstalled.
for dir in "$vst3_dir" "$lv2_dir" "$program_dir" "$bin_dir" "$share_dir"; do make_dir "$dir"; done
installed=("$vst3_dest" "$lv2_dest" "$program_dest" "$webview_dest" "$links_dest")
link_command=1
if [ -e "$command_dest" ] && [ ! -L "$command_dest" ]; then
  echo "install: $command_dest exists and is not a link; leaving it, start $program_dest instead" >&2
  link_command=0
else
  installed+=("$command_dest")
fi
{
  for path in "${recorded_dirs[@]}"; do printf 'dir %s\n' "$path"; done
  for path in "${installed[@]}"; do printf 'item %s\n' "$path"; done
} | awk '!seen[$0]++' > "$manifest.new.$$"
mv -f -- "$manifest.new.$$" "$manifest"

# VST3: the links go beside the binary in each Contents/<architecture>-linux folder.
staging=$(stage_path "$vst3_dest")
cp -R --preserve=mode,timestamps -- "$vst3_src" "$staging"
for binary in "$staging"/Contents/*/*.so; do make_library_links "$(dirname "$binary")/library-links"; done
move_into_place "$vst3_dest"

staging=$(stage_path "$lv2_dest")
cp -R --preserve=mode,timestamps -- "$lv2_src" "$staging"
make_library_links "$staging/library-links"
move_into_place "$lv2_dest"

staging=$(stage_path "$program_dest")
cp --preserve=mode,timestamps -- "$program_src" "$staging"
chmod 755 "$staging"
move_into_place "$program_dest"

staging=$(stage_path "$webview_dest")
cp --preserve=mode,timestamps -- "$webview_src" "$staging"
chmod 755 "$staging"
move_into_place "$webview_dest"

staging=$(stage_path "$links_dest")
make_library_links "$staging"
move_into_place "$links_dest"

if [ "$link_command" -eq 1 ]; then
  staging=$(stage_path "$command_dest")
  ln -s -- "../lib/vantoli/Vantoli" "$staging"
  move_into_place "$command_dest"
fi

printf '%-11s %s\n' VST3 "$vst3_dest" LV2 "$lv2_dest" Standalone "$program_dest"
if [ "$link_command" -eq 1 ]; then printf '%-11s %s\n' Command "$command_dest"; fi
printf '%-11s %s\n' Manifest "$manifest"
if [ "$system" -eq 0 ] && [[ ":$PATH:" != *":$bin_dir:"* ]]; then
  echo "($bin_dir is not on your PATH: start the program as $program_dest)"
fi
echo "Rescan plug-ins in your host to pick up the new version."
