#!/usr/bin/env bash
# The desktop entry and the AppStream metadata: both validate, the metadata
# launches the entry and shows screenshots that the user guide holds.
# Usage: test_desktop_metadata.sh SOURCE_DIR METAINFO_FILE
set -euo pipefail
source_dir=$1 metainfo=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CACHE_HOME="$work/.cache" XDG_CONFIG_HOME="$work/.config" XDG_DATA_HOME="$work/.local/share"

desktop-file-validate "$source_dir/res/linux/korvane.desktop"
appstreamcli validate --no-net --explain "$metainfo"

grep -q "<launchable type=\"desktop-id\">korvane.desktop</launchable>" "$metainfo" ||
  { echo "the metadata does not launch korvane.desktop" >&2; exit 1; }
mapfile -t shots < <(sed -n 's|.*<image[^>]*>.*/\([^/<]*\)</image>.*|\1|p' "$metainfo")
[[ ${#shots[@]} -ge 2 ]] || { echo "the metadata names fewer than two screenshots" >&2; exit 1; }
for shot in "${shots[@]}"; do
  [[ -f "$source_dir/docs/screenshots/$shot" ]] ||
    { echo "the metadata names $shot, which docs/screenshots/ does not hold" >&2; exit 1; }
  grep -q "screenshots/$shot" "$source_dir/docs/user-guide.md" ||
    { echo "the metadata names $shot, which the user guide does not show" >&2; exit 1; }
done
echo "desktop entry and metadata: ${#shots[@]} screenshots, all in the user guide"
