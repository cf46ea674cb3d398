# Sourced by the host checks that open a window on a project with a change to show:
#   . edited-project.sh NAME MAKE_PROJECT TAMSEL
# Sets $work, a temporary folder removed at exit, and $project, the generated project NAME in it
# with one checkpoint ("First idea") and its set edited since.
set -e
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
project="$work/$1"
"$2" --sets 1 --files 3 --bytes 30000 "$project" >/dev/null
"$3" checkpoint -m "First idea" "$project" >/dev/null
"$2" --sets 1 --files 3 --bytes 30000 --edit "$project" >/dev/null
