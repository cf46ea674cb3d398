#!/usr/bin/env bash
# Checks scripts/include-layers.py on small made-up trees: an upward include fails the check
# however it is written (from the root in quotes or in angle brackets, or relative to the
# including file, or from an .inc, .hpp or C file), in the plug-in's folders as in the helper's, as
# does a circle of files or of modules (two sources that each include the other's header), told
# once however many trees hold it, and a room of the helper's cloud operations including one
# above it; includes down the layers, of a file beside the includer, and of headers outside the
# tree pass.
#   include-layers-check.sh [PYTHON]
set -uo pipefail
check="$(dirname "$0")/include-layers.py"
python=${1:-python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# tree NAME FILE=TEXT...: a tree with a window header and a flow's source, holding the texts given.
tree() {
  local root=$work/$1
  shift
  mkdir -p "$root/plugin/editor" "$root/plugin/flows"
  printf '#pragma once\n' >"$root/plugin/editor/PluginEditor.h"
  printf '#pragma once\n' >"$root/plugin/flows/FlowHost.h"
  local file
  for file in "$@"; do
    mkdir -p "$(dirname "$root/${file%%=*}")"
    printf '%b\n' "${file#*=}" >"$root/${file%%=*}"
  done
  echo "$root"
}

# expect NAME STATUS PATTERN TREE: the check of TREE ends with STATUS and prints PATTERN.
expect() {
  local out status
  out=$("$python" "$check" --root "$4" 2>&1)
  status=$?
  if [ "$status" -ne "$2" ] || ! grep -qE "$3" <<<"$out"; then
    echo "FAIL $1: status $status, expected $2 and /$3/; output:"
    printf '%s\n' "$out"
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

expect "quoted from the root" 1 'plugin/flows/Flow.cpp:1 includes plugin/editor/PluginEditor.h' \
  "$(tree quoted 'plugin/flows/Flow.cpp=#include "plugin/editor/PluginEditor.h"')"
expect "angle brackets" 1 'plugin/flows/Flow.cpp:2 includes plugin/editor/PluginEditor.h' \
  "$(tree angle 'plugin/flows/Flow.cpp=#include <string>\n#include <plugin/editor/PluginEditor.h>')"
expect "relative to the includer" 1 'plugin/flows/Flow.cpp:1 includes plugin/editor/PluginEditor.h' \
  "$(tree relative 'plugin/flows/Flow.cpp=#include "../editor/PluginEditor.h"')"
expect "a circle" 1 'circle: plugin/flows/A.h plugin/flows/B.h' \
  "$(tree circle 'plugin/flows/A.h=#include "B.h"' 'plugin/flows/B.h=#include "plugin/flows/A.h"')"
expect "a circle through sources" 1 'circle: plugin/flows/A plugin/flows/B' \
  "$(tree sources 'plugin/flows/A.h=#pragma once' 'plugin/flows/B.h=#pragma once' \
    'plugin/flows/A.cpp=#include "B.h"' 'plugin/flows/B.cpp=#include "A.h"')"
expect "an .inc file" 1 'plugin/flows/table.inc:1 includes plugin/editor/PluginEditor.h' \
  "$(tree inc 'plugin/flows/table.inc=#include "plugin/editor/PluginEditor.h"')"
expect "a .hpp and a C file" 1 'plugin/web/shim.c:1 includes plugin/flows/F.hpp' \
  "$(tree hpp 'plugin/flows/F.hpp=#pragma once' 'plugin/web/shim.c=#include "plugin/flows/F.hpp"')"
# The store's files are in three trees ("internal/store", "internal" and the repository's own).
store=$(tree store 'internal/store/fs/a.h=#include "b.h"' 'internal/store/fs/b.h=#include "a.h"')
told=$("$python" "$check" --root "$store" | grep -c 'circle: internal/store/fs/a.h internal/store/fs/b.h')
if [ "$told" -ne 1 ]; then
  echo "FAIL a circle told once: told $told times"
  failures=$((failures + 1))
else
  echo "ok   a circle told once"
fi
expect "the helper's layers" 1 'cmd/tamsel/helper/http/gate.cpp:1 includes cmd/tamsel/helper/routes/routes.h' \
  "$(tree helper 'cmd/tamsel/helper/routes/routes.h=#pragma once' \
    'cmd/tamsel/helper/http/gate.cpp=#include "cmd/tamsel/helper/routes/routes.h"')"
expect "the helper's cloud rooms" 1 'cmd/tamsel/helper/cloud/state/status.cpp:1 includes cmd/tamsel/helper/cloud/pull/pull.h' \
  "$(tree cloud 'cmd/tamsel/helper/cloud/pull/pull.h=#pragma once' \
    'cmd/tamsel/helper/cloud/state/status.cpp=#include "cmd/tamsel/helper/cloud/pull/pull.h"')"
expect "down the layers" 0 'plugin: 0 upward includes, 0 unplaced folders, 0 circles' \
  "$(tree down 'plugin/editor/Window.cpp=#include "../flows/FlowHost.h"\n#include <plugin/flows/FlowHost.h>\n#include "PluginEditor.h"\n#include "Generated.h"\n#include <vector>')"

if [ "$failures" -ne 0 ]; then
  echo "$failures of the include layers' checks failed"
  exit 1
fi
