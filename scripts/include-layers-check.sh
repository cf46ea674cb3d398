#!/usr/bin/env bash
# Checks scripts/include-layers.py on small made-up trees: an upward include fails the check
# however it is written (from the root in quotes or in angle brackets, or relative to the
# including file, or from an .inc, .hpp or C file), in the plug-in's folders as in the helper's, as
# does a circle of files or of modules (two sources that each include the other's header), told
# once however many trees hold it, and a room of the helper's cloud operations including one
# above it; so does a call up the layers through a declaration written in place of the include
# (a function, or a class's member defined above its header), and an upward include in tools/,
# bench/ or fuzz/, and a header declaring what a source of another name defines; includes and
# declarations down the layers, of a file beside the includer, and of headers outside the tree
# pass. Last, the check runs on a copy of this repository's sources, which passes, and on
# mutations of that copy, each of which it must catch.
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
expect "down the layers" 0 'plugin: 0 upward includes, 0 upward declarations, 0 unplaced folders, 0 circles' \
  "$(tree down 'plugin/editor/Window.cpp=#include "../flows/FlowHost.h"\n#include <plugin/flows/FlowHost.h>\n#include "PluginEditor.h"\n#include "Generated.h"\n#include <vector>')"

expect "a call up through a local declaration" 1 \
  'plugin/flows/Flow.cpp:2 declares pelmo::openWindow, defined above in plugin/editor/Window.cpp' \
  "$(tree declared 'plugin/editor/Window.cpp=namespace pelmo {\nvoid openWindow(int size) {}\n}' \
    'plugin/flows/Flow.cpp=namespace pelmo {\nvoid openWindow(int size);\nvoid run() { openWindow(1); }\n}')"
expect "a member defined above its header" 1 \
  'internal/base/clock.h:1 declares base::Clock::now, defined above in internal/store/clock_now.cpp' \
  "$(tree member 'internal/base/clock.h=namespace base { struct Clock { long now() const; }; }' \
    'internal/store/clock_now.cpp=#include "internal/base/clock.h"\nnamespace base {\nlong Clock::now() const { return 0; }\n}')"
expect "declarations down the layers" 0 'plugin: 0 upward includes, 0 upward declarations' \
  "$(tree declared_down 'plugin/flows/Flow.cpp=namespace pelmo {\nvoid run(int times) {}\n}' \
    'plugin/editor/Window.cpp=namespace pelmo {\nvoid run(int times);\nnamespace {\nvoid open(int size) {}\n}\n}' \
    'plugin/flows/Other.cpp=namespace pelmo {\nvoid open(int size);\nvoid open(int size) {}\n}')"
expect "tools below bench" 1 'tools/make.cpp:1 includes bench/probe.h' \
  "$(tree tools 'bench/probe.h=#pragma once' 'tools/make.cpp=#include "bench/probe.h"')"
expect "a circle in bench" 1 'circle: bench/a.h bench/b.h' \
  "$(tree bench 'bench/a.h=#include "b.h"' 'bench/b.h=#include "a.h"')"
expect "tools on test helpers" 0 '\.: 0 upward includes' \
  "$(tree tool_helpers 'internal/testing/temp_dir.h=#pragma once' 'tools/make.cpp=#include "internal/testing/temp_dir.h"')"
expect "a header defined in a source of another name" 1 \
  'internal/daw/session_text.h:2 declares daw::gunzip, defined in internal/daw/gzip_bytes.cpp: a source of another name' \
  "$(tree split 'internal/daw/session_text.h=namespace daw {\nint gunzip(const char* bytes);\n}' \
    'internal/daw/gzip_bytes.cpp=namespace daw {\nint gunzip(const char* bytes) { return 0; }\n}')"
expect "a header and its own sources" 0 'headers: 0 declaring' \
  "$(tree own 'internal/daw/session_text.h=namespace daw {\nint gunzip(const char* bytes);\nstruct Watch { void start(); };\n}' \
    'internal/daw/session_text.cpp=namespace daw {\nint gunzip(const char* bytes) { return 0; }\n}' \
    'internal/daw/session_text_linux.cpp=namespace daw {\nvoid Watch::start() {}\n}')"

# mutated NAME FILE TEXT PATTERN: a copy of the repository's sources with TEXT added to FILE fails
# the check, which names the fault.
sources=$work/repository-copy
repository=$(cd "$(dirname "$0")/.." && pwd)
(cd "$repository" && find internal cmd plugin tools bench fuzz -name node_modules -prune -o -type f \
  \( -name '*.cpp' -o -name '*.cc' -o -name '*.c' -o -name '*.h' -o -name '*.hpp' -o -name '*.hh' \
  -o -name '*.inc' -o -name '*.ipp' -o -name '*.mm' \) -print | tar -cf - -T -) | (mkdir -p "$sources" && tar -xf - -C "$sources")
expect "this repository" 0 'plugin: 0 upward includes, 0 upward declarations, 0 unplaced folders, 0 circles' "$sources"
mutated() {
  cp "$sources/$2" "$work/original"
  printf '%b\n' "$3" >>"$sources/$2"
  expect "$1" 1 "$4" "$sources"
  cp "$work/original" "$sources/$2"
}
mutated "the store's locks open the store by a declaration" internal/store/fs/locks.cpp \
  'namespace store {\nbase::Error Init(const std::string& projectFolder);\nbase::Error openLocked(const std::string& folder) { return Init(folder); }\n}' \
  'internal/store/fs/locks.cpp:[0-9]+ declares store::Init, defined above in internal/store/init.cpp'
mutated "the opening's header declares what the status defines" internal/store/init.h \
  'namespace store {\nstruct Status;\nbool statusHasChanges(const Status& status);\n}' \
  'internal/store/init.h:[0-9]+ declares store::statusHasChanges, defined in internal/store/status.cpp'
mutated "a tool includes a fuzz harness's driver" tools/set_diff.cpp '#include "fuzz/framing_driver.h"' \
  'tools/set_diff.cpp:[0-9]+ includes fuzz/framing_driver.h'
mutated "the product includes a tool" internal/ableton/set_reader.cpp '#include "tools/fake_cloud_service/fake_cloud_service.h"' \
  'internal/ableton/set_reader.cpp:[0-9]+ includes tools/fake_cloud_service/fake_cloud_service.h'

if [ "$failures" -ne 0 ]; then
  echo "$failures of the include layers' checks failed"
  exit 1
fi
