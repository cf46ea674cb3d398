#!/usr/bin/env bash
# Checkpoint benchmarks on one generated project folder, side by side with plain tools:
#   first checkpoint        vs  cp -a + sync  vs  git add -A && git commit (in a copy)
#   second checkpoint (one set edited)
#   status, nothing changed vs  git status
# with wall time and peak memory (/usr/bin/time -v) of each. Not run by CI.
# Usage: bench/checkpoint_bench.sh BUILD_DIR [--files N] [--bytes TOTAL] [--sets N] [--work FOLDER]
set -euo pipefail

if [ "$#" -lt 1 ]; then
  echo "usage: bench/checkpoint_bench.sh BUILD_DIR [--files N] [--bytes TOTAL] [--sets N] [--work FOLDER]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
files=300
bytes=$((1024 * 1024 * 1024))
sets=2
work_parent="${TMPDIR:-/tmp}"
while [ "$#" -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --bytes) bytes=$2; shift 2 ;;
    --sets) sets=$2; shift 2 ;;
    --work) work_parent=$2; shift 2 ;;
    *) echo "checkpoint_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
tamsel="$build/cmd/tamsel/tamsel"
make_project="$build/tools/make_project"
for program in "$tamsel" "$make_project" /usr/bin/time git; do
  command -v "$program" >/dev/null || { echo "checkpoint_bench: $program is missing" >&2; exit 1; }
done

work=$(mktemp -d "$work_parent/tamsel-bench.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
export HOME="$work/home"
export PELMO_OBJECT_CACHE_DIR="$work/cache"
export PELMO_OBJECT_LIBRARY_DIR="$work/library"
mkdir -p "$HOME"
git config --global user.email bench@example.invalid
git config --global user.name bench

project="$work/Bench Project"
generate() { "$make_project" --sets "$sets" --files "$files" --bytes "$bytes" --outside "$work/Loops" "$@" "$project" >/dev/null; }
generate
sync

# measure LABEL COMMAND...: runs the command under /usr/bin/time -v and prints one table row.
measure() {
  local label=$1
  shift
  local log="$work/time.log"
  /usr/bin/time -v -o "$log" "$@" >/dev/null
  local wall rss
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")
  printf '%-44s %12s %12s\n' "$label" "$wall" "$((rss / 1024)) MiB"
}

echo "Project: $files audio files, $sets sets, $(du -sh "$project" | cut -f1) ($(nproc) processors)"
printf '%-44s %12s %12s\n' "operation" "wall" "peak memory"

measure "cp -a + sync" sh -c 'cp -a "$1" "$2" && sync' sh "$project" "$work/copy"
cp -a "$project" "$work/git"
git -C "$work/git" init -q
sync
measure "git add -A && git commit (copy)" sh -c 'cd "$1" && git add -A && git commit -qm first' sh "$work/git"
measure "tamsel checkpoint (first)" "$tamsel" checkpoint -m first "$project"

generate --edit
measure "tamsel checkpoint (one set edited)" "$tamsel" checkpoint -m second "$project"
measure "tamsel status (nothing changed)" "$tamsel" status "$project"
measure "git status (nothing changed)" git -C "$work/git" status --short
