#!/usr/bin/env python3
"""Checks that internal/ sits below cmd/, and that the libraries of internal/, the folders of the store and those of the command are
layers: a product file includes only files of its own folder or of folders below it.

    python3 scripts/include-layers.py [--list]

Each tree below lists its folders lowest first ("." is the tree's own folder). Tests
(*_test.cpp) and test-only folders sit above every product folder and are not checked; a product
file that includes one is. A folder the tree does not list is an error, so a new folder gets its
place here. A circle is a set of product files (a header and its source counted apart) that reach
each other through includes. Prints every upward include, unplaced folder and circle, and fails
when there is any. --list also prints each tree's layers. The plug-in has its own count
(scripts/plugin-layers.py).
"""
import importlib.util
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

# (tree, its folders lowest first, its test-only folders as paths inside it). The libraries of internal/ are the
# tree's folders; within the store, opening a store (records/init.h, defined in init.cpp at the
# top) recovers an interrupted restore, and a few other sources sit above their own header for a
# like reason (docs/architecture.md names them).
TREES = [
    (".", ["internal", "cmd"], ["internal/testing", "cmd/tamsel/testing"]),
    ("internal", ["base", "http", "ableton", "daw", "store"], ["testing"]),
    ("internal/store", ["fs", "ideas", "records", "objects", "scan", "cloud", "restore", "."], []),
    ("cmd/tamsel", ["platform", "web", "account", "update", "cloud", "project", "helper", "."], ["testing"]),
]

# Product files compiled only into builds with tests, which may include test-only folders: the
# helper's seams that give a helper started by a test its fakes.
TEST_SEAMS = ["cmd/tamsel/helper/test_settings.cpp"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def load_circles():
    """Tarjan's circles, shared with the plug-in's count."""
    spec = importlib.util.spec_from_file_location("plugin_layers", os.path.join(ROOT, "scripts", "plugin-layers.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.circles


def folder_in(tree, relative):
    """The folder of a repository path inside the tree ("." for the tree's own), or None outside."""
    prefix = "" if tree == "." else tree + "/"
    if not relative.startswith(prefix):
        return None
    inside = relative[len(prefix):]
    return inside.split("/", 1)[0] if "/" in inside else "."


def test_only_path(tree, relative, test_only):
    prefix = "" if tree == "." else tree + "/"
    return any(relative.startswith(prefix + folder + "/") for folder in test_only)


def tree_files(tree, layers):
    """The tree's sources; the repository's own tree only in the folders it places."""
    tops = [os.path.join(tree, folder) for folder in layers] if tree == "." else [tree]
    for top in tops:
        for directory, _, names in os.walk(os.path.join(ROOT, top)):
            for name in sorted(names):
                if name.endswith((".cpp", ".h", ".mm")):
                    yield os.path.relpath(os.path.join(directory, name), ROOT)


def includes(relative):
    with open(os.path.join(ROOT, relative), encoding="utf-8", errors="replace") as file:
        for number, line in enumerate(file, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1)


def check(tree, layers, test_only, circles, listing):
    """Prints the tree's faults; returns their number."""
    rank = {folder: number for number, folder in enumerate(layers)}
    upward, unplaced, edges, product = [], set(), {}, []
    for relative in tree_files(tree, layers):
        folder = folder_in(tree, relative)
        if relative.endswith("_test.cpp") or test_only_path(tree, relative, test_only):
            continue
        if folder not in rank:
            unplaced.add(folder)
            continue
        product.append(relative)
        for line, target in includes(relative):
            target_folder = folder_in(tree, target)
            if target_folder is None or target == relative:
                continue
            to_test_only = test_only_path(tree, target, test_only)
            if to_test_only and relative in TEST_SEAMS:
                continue
            if to_test_only or target_folder not in rank or rank[target_folder] > rank[folder]:
                upward.append((relative, line, target))
            edges.setdefault(relative, set()).add(target)
    found = circles(edges, product)
    faults = len(upward) + len(unplaced) + len(found)
    print(f"{tree}: {len(upward)} upward includes, {len(unplaced)} unplaced folders, {len(found)} circles")
    if listing:
        print(f"  layers, lowest first: {' '.join(layers)}")
    for relative, line, target in upward:
        print(f"  {relative}:{line} includes {target}")
    for folder in sorted(unplaced):
        print(f"  {tree}/{folder} has no place in the layers")
    for component in found:
        print(f"  circle: {' '.join(component)}")
    return faults


def main():
    circles = load_circles()
    faults = sum(check(tree, layers, test_only, circles, "--list" in sys.argv) for tree, layers, test_only in TREES)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
