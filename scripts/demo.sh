#!/usr/bin/env bash
# The main job of a fresh build: writes a demo Ableton set into a temporary project folder and
# prints the set model that `tamsel inspect` reads from it.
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
make_demo_set="$build/tools/make_demo_set"
for program in "$tamsel" "$make_demo_set"; do
  if [ ! -x "$program" ]; then
    echo "demo: $program is missing; build first (see README.md)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tamsel-demo.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

project="$work/Demo Song Project"
# The tool prints the path of the set it wrote.
set_file=$("$make_demo_set" "$project")
if [ ! -f "$set_file" ]; then
  echo "demo: make_demo_set did not write a set (got: $set_file)" >&2
  exit 1
fi

echo "== Demo project: $project"
ls -la "$project"
echo
echo "== tamsel inspect --project-root <project> \"$(basename "$set_file")\""
"$tamsel" inspect --project-root "$project" "$set_file"
