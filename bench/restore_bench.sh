#!/usr/bin/env bash
# Restore benchmarks on one generated project folder (400 MB by default), side by side with
# plain tools:
#   restore into a new folder   vs  cp -a + sync of the same folder
#   in-place restore, with its split between staging (copying the checkpoint out of the
#   snapshot library) and replacing (moving items, journal writes)
# Each figure is the median of three runs. Not run by CI.
# Usage: bench/restore_bench.sh BUILD_DIR [--files N] [--bytes TOTAL] [--work FOLDER]
set -euo pipefail

if [ "$#" -lt 1 ]; then
  echo "usage: bench/restore_bench.sh BUILD_DIR [--files N] [--bytes TOTAL] [--work FOLDER]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
files=120
bytes=$((400 * 1000 * 1000))
work_parent="${TMPDIR:-/tmp}"
while [ "$#" -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --bytes) bytes=$2; shift 2 ;;
    --work) work_parent=$2; shift 2 ;;
    *) echo "restore_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
tamsel="$build/cmd/tamsel/tamsel"
make_project="$build/tools/make_project"
driver="$build/tools/restore_driver"
for program in "$tamsel" "$make_project" "$driver"; do
  [ -x "$program" ] || { echo "restore_bench: $program is missing; build it first" >&2; exit 1; }
done

work=$(mktemp -d "$work_parent/tamsel-restore-bench.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
export HOME="$work/home"
export PELMO_OBJECT_CACHE_DIR="$work/cache"
export PELMO_OBJECT_LIBRARY_DIR="$work/library"
mkdir -p "$HOME"

project="$work/Bench Project"
"$make_project" --sets 2 --files "$files" --bytes "$bytes" "$project" >/dev/null
"$tamsel" checkpoint -m first "$project" >/dev/null
sync

# seconds COMMAND...: wall seconds of one run.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

copies=()
restores=()
for i in 1 2 3; do
  rm -rf "$work/copy" "$work/restored"
  sync
  copies+=("$(seconds sh -c 'cp -a "$1" "$2" && sync' sh "$project" "$work/copy")")
  rm -rf "$work/copy"
  sync
  restores+=("$(seconds "$tamsel" restore --to "$work/restored" "$project" latest)")
done
copy=$(median "${copies[@]}")
restore=$(median "${restores[@]}")

echo "Project: $files files, $(du -sh --exclude=.tamsel --exclude=pelmo "$project" | cut -f1) ($(nproc) processors, load $(cut -d' ' -f1 /proc/loadavg))"
printf '%-40s %8.2f s\n' "cp -a + sync" "$copy"
printf '%-40s %8.2f s  (%.2f x cp -a + sync)\n' "tamsel restore into a new folder" "$restore" \
  "$(echo "$restore / $copy" | bc -l)"

echo "In-place restore (each run restores the checkpoint over the last one's result):"
for i in 1 2 3; do
  "$driver" in-place "$project" latest | sed -n 2p
done
