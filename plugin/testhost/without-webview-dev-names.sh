#!/bin/sh
# Runs a command the way a producer's desktop would see the system libraries: WebKitGTK's and
# GTK's runtime libraries are there, but not the unversioned names libwebkit2gtk-4.0.so and
# libgtk-3.so that only their -dev packages install. A private mount namespace shows the library
# folder as a tree of links to the real one, less those two names; nothing outside changes.
#   without-webview-dev-names.sh COMMAND [ARGUMENTS...]
# Exits 77 (skipped) where this machine allows no private mount namespace.
set -eu

library=$(ldconfig -p | awk '$1 == "libgtk-3.so.0" { print $NF; exit }')
[ -n "$library" ] || { echo "without-webview-dev-names: GTK 3 is not installed" >&2; exit 1; }
folder=$(dirname "$library")
if ! unshare --map-root-user --mount true 2>/dev/null; then
  echo "without-webview-dev-names: no private mount namespace here; skipped" >&2
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

unshare --map-root-user --mount sh -eu -c '
  folder=$1 work=$2
  shift 2
  mkdir "$work/real" "$work/view"
  mount --bind "$folder" "$work/real"
  ln -s "$work"/real/* "$work/view/"
  rm -f "$work/view/libwebkit2gtk-4.0.so" "$work/view/libgtk-3.so"
  mount --bind "$work/view" "$folder"
  if [ -e "$folder/libwebkit2gtk-4.0.so" ] || [ -e "$folder/libgtk-3.so" ]; then
    echo "without-webview-dev-names: the unversioned names are still there" >&2
    exit 1
  fi
  exec "$@"
' sh "$folder" "$work" "$@"
