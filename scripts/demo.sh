#!/usr/bin/env bash
# The main job of a fresh build: a producer's day with tamsel on a generated project folder.
# It writes a project (an Ableton set made by the test set builder, a few recorded takes, and
# one loop kept outside the folder so that the checkpoint bundles it), prints the set model that
# `tamsel inspect` reads, initialises checkpoint storage, saves a checkpoint, edits the set,
# shows the status with its change sentences, saves again, lists the history and restores the
# first checkpoint into a new folder.
# Usage: scripts/demo.sh BUILD_DIR   (a CMake build folder in which tamsel and tools are built)
set -euo pipefail

if [ "$#" -ne 1 ]; then
  echo "usage: scripts/demo.sh BUILD_DIR" >&2
  exit 2
fi
if [ ! -d "$1" ]; then
  echo "demo: build folder $1 does not exist; build first (see README.md)" >&2
  exit 1
fi
build=$(cd "$1" && pwd)
tamsel="$build/cmd/tamsel/tamsel"
make_project="$build/tools/make_project"
for program in "$tamsel" "$make_project"; do
  if [ ! -x "$program" ]; then
    echo "demo: $program is missing; build first (see README.md)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tamsel-demo.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
# Keep the demo away from the real home folder and the user's object cache.
export HOME="$work/home"
export PELMO_OBJECT_CACHE_DIR="$work/cache"
export PELMO_OBJECT_LIBRARY_DIR="$work/library"
mkdir -p "$HOME"

project="$work/Demo Song Project"
loops="$work/Shared Loops"
# The same layout both times; --edit rewrites only the set.
generate() { "$make_project" --sets 1 --files 4 --bytes 400000 --outside "$loops" "$@" "$project" >/dev/null; }

step() {
  echo
  echo "== $*"
}

generate
step "Project folder (one loop lives outside it, in $loops)"
(cd "$project" && find . -type f | sort)

step "tamsel inspect Song.als (the set model tamsel reads from the set)"
"$tamsel" inspect --project-root "$project" "$project/Song.als"

step "tamsel init"
"$tamsel" init "$project"

step "tamsel checkpoint -m \"First groove\""
first_out=$("$tamsel" checkpoint -m "First groove" "$project")
echo "$first_out"
first_id=$(printf '%s\n' "$first_out" | sed -n 's/^Saved checkpoint //p')

step "The producer edits the set (tempo, volumes, a new keys track, a changed bass note)"
generate --edit

step "tamsel status"
"$tamsel" status "$project"

step "tamsel save -m \"Faster, with keys\""
"$tamsel" save -m "Faster, with keys" "$project"

step "tamsel status"
"$tamsel" status "$project"

step "tamsel history"
"$tamsel" history "$project"

step "Files of the latest checkpoint (the outside loop is bundled; the working folder is unchanged)"
head_id=$(tr -d '[:space:]' <"$project/.tamsel/refs/main")
# File entries are the records with "path", "blob" and "size" on consecutive lines.
awk -F'"' '/"path":/ { path = $4; n = NR } /"size":/ && NR == n + 2 { gsub(/[^0-9]/, "", $3); print "  " path " (" $3 " bytes)" }' \
  "$project/.tamsel/commits/${head_id#sha256:}.json"

restored="$work/Demo Song - First Groove"
step "tamsel restore --to \"$restored\" \"$project\" $first_id (the first checkpoint, into a new folder)"
"$tamsel" restore --to "$restored" "$project" "$first_id"
(cd "$restored" && find . -type f | sort)
echo "The restored set plays its samples from the new folder:"
gzip -dc "$restored/Song.als" | grep -o '<RelativePath Value="[^"]*"' | sort -u | sed 's/^/  /'
