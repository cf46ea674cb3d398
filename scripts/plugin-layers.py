#!/usr/bin/env python3
"""Counts the plug-in's includes that point up its folder layers, and the circles of its files.

    python3 scripts/plugin-layers.py [--list] [--strict]

The plug-in's folders are layers, lowest first (LAYERS below); a product file may include a
file of its own folder or of a folder below it. Tests (*_test.cpp) and the test-only folders sit
above every product folder and are not counted. A circle is a set of files that reach each other
through includes, a header and its source counted as one file, and a source that defines members
of another file's class counted with that file. --list names every upward include
and the files of every circle; --strict fails when there is any upward include.
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
PLUGIN = os.path.join(ROOT, "plugin")

# Lowest first; folders of one entry share a layer. The flows sit below the window: each is an
# object that reaches the window through FlowHost (flows/FlowHost.h), and the editor owns them.
# A source that defines members of another file's class belongs to that file's layer: the flows
# still written as editor methods count with the editor. `host` holds the processor, which
# creates the editor (JUCE's createEditor): the one include of the editor from below that JUCE's
# own plug-ins have too.
LAYERS = ["runtime", "helper", "account", "cloud", "web", "host", "flows flows/cloud", "editor"]
TEST_ONLY = ["testhost", "testing"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"plugin/([^"]+)"')


def folder_of(relative):
    return os.path.dirname(relative)


def layer_of(folder):
    """The folder's layer, or None for a folder outside the layers."""
    for number, folders in enumerate(LAYERS):
        if folder in folders.split():
            return number
    return None


def product_files():
    for directory, _, names in os.walk(PLUGIN):
        for name in sorted(names):
            if not name.endswith((".cpp", ".h", ".mm")) or name.endswith("_test.cpp"):
                continue
            relative = os.path.relpath(os.path.join(directory, name), PLUGIN)
            folder = folder_of(relative)
            if layer_of(folder) is not None:
                yield relative


def includes(relative):
    with open(os.path.join(PLUGIN, relative), encoding="utf-8", errors="replace") as file:
        for number, line in enumerate(file, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1)


MEMBER = re.compile(r"\b(\w+)::~?\w+\s*\(")
CLASS_HOMES = {}


def class_homes(files):
    """Where each class of a header is declared: `class Name` in plugin/x/Name.h."""
    for relative in files:
        if relative.endswith(".h"):
            CLASS_HOMES[os.path.splitext(os.path.basename(relative))[0]] = unit(relative)
    # The window's class keeps its JUCE name; its header is PluginEditor.h.
    CLASS_HOMES["CorvalenAudioProcessorEditor"] = "editor/PluginEditor"


def unit(relative):
    """A header and its source are one file of the design."""
    stem, _ = os.path.splitext(relative)
    return re.sub(r"_(linux|mac)$", "", stem)


def member_units(relative):
    """The headers whose class this source defines members of: a source that defines another
    file's class members is part of that file, whatever it includes."""
    if relative.endswith(".h"):
        return set()
    with open(os.path.join(PLUGIN, relative), encoding="utf-8", errors="replace") as file:
        text = file.read()
    found = set()
    for match in MEMBER.finditer(text):
        home = CLASS_HOMES.get(match.group(1))
        if home and home != unit(relative):
            found.add(home)
    return found


def circles(edges, nodes):
    """Strongly connected components of more than one node (Tarjan, iterative)."""
    index, low, on_stack, stack, result, counter = {}, {}, set(), [], [], [0]
    for start in nodes:
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    result.append(sorted(component))
    return result


def main():
    listing = "--list" in sys.argv
    files = list(product_files())
    class_homes(files)
    upward = []
    edges = {}
    for relative in files:
        for home in member_units(relative):
            edges.setdefault(unit(relative), set()).add(home)
            edges.setdefault(home, set()).add(unit(relative))
    for relative in files:
        homes = member_units(relative)
        source_layer = max([layer_of(folder_of(relative))] + [layer_of(folder_of(home)) for home in homes])
        for line, target in includes(relative):
            target_folder = folder_of(target)
            if target_folder in TEST_ONLY:
                upward.append((relative, line, target))
                continue
            if layer_of(target_folder) is None:
                continue
            if layer_of(target_folder) > source_layer:
                upward.append((relative, line, target))
            if unit(target) != unit(relative):
                edges.setdefault(unit(relative), set()).add(unit(target))
    nodes = sorted({unit(f) for f in files})
    found = circles(edges, nodes)

    print(f"upward includes: {len(upward)}")
    pairs = {}
    for relative, _, target in upward:
        key = (folder_of(relative), folder_of(target))
        pairs[key] = pairs.get(key, 0) + 1
    for (source, target), count in sorted(pairs.items()):
        print(f"  {source} -> {target}: {count}")
    if listing:
        for relative, line, target in upward:
            print(f"    plugin/{relative}:{line} includes plugin/{target}")
    print(f"circles: {len(found)}")
    for component in found:
        folders = sorted({folder_of(member) for member in component})
        print(f"  {len(component)} files in {' '.join(folders)}")
        if listing:
            for member in component:
                print(f"    plugin/{member}")
    return 1 if "--strict" in sys.argv and upward else 0


if __name__ == "__main__":
    sys.exit(main())
