#!/usr/bin/env python3
"""Checks that internal/ sits below cmd/ and the plug-in, with the developer programs (tools/, bench/, fuzz/) above
them all, and that the libraries of internal/, the folders of the store, those of the command, those of the helper
and those of the plug-in are layers: a product file includes only files of its own folder or of folders below it,
declares no function that only a file above it defines (a call up the layers written as a declaration in place of
the include), and no files reach each other in a circle. A header declares only what its own source defines (the
source of its name, or a platform side of it such as file_watcher_inotify.cpp); the headers that did otherwise when
this was first checked are listed in KNOWN_SPLIT_HEADERS, to be split.

    python3 scripts/include-layers.py [--list] [--root DIR]

Each tree below lists its folders lowest first ("." is the tree's own folder). Tests
(*_test.cpp) and test-only folders sit above every product folder and are not checked; a product
file that includes one is. A folder the tree does not list is an error, so a new folder gets its
place here. A circle is a set of product files that reach each other through includes: counted file by
file (a header and its source apart), and counted module by module (a header and the source of
the same name as one), which also finds two sources that each include the other's header. The
module circles the code held when this check learned them are listed in KNOWN_MODULE_CIRCLES, to
be untied; a new one, or a listed one that grew, fails the check, and so does a listed one that
no longer exists, so the list only shrinks. Prints every upward include, unplaced folder and circle
once, and fails when there is any. --list also prints each tree's layers; --root checks another tree laid out as this
repository (scripts/include-layers-check.sh checks the check on small made-up ones).
"""
import os
import re
import sys

# The check reads the source tree and writes nothing into it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpp_declarations import declarations_of  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

# (tree, its folders lowest first, its test-only folders as paths inside it). The libraries of internal/ are the
# tree's folders; within the store, "." (the top-level files) is the top layer: opening a store (init.h) recovers an
# interrupted restore, so no lower folder may include it.
TREES = [
    # The developer programs sit above the product: tools/ (fixture makers, drivers, the fake cloud
    # service the tests link), bench/ and fuzz/ build on it and on the test-only helpers.
    (".", ["internal", "cmd", "plugin", "tools", "bench", "fuzz"],
     ["internal/testing", "cmd/tamsel/testing", "plugin/testhost", "plugin/testing"]),
    ("internal", ["base", "http", "ableton", "daw", "store"], ["testing"]),
    ("internal/store", ["fs", "ideas", "records", "objects", "scan", "cloud", "restore", "."], []),
    ("cmd/tamsel", ["platform", "web", "account", "update", "cloud", "project", "helper", "."], ["testing"]),
    # The helper: the HTTP plumbing, the cloud operations, the routes, and on top the run that puts
    # them together.
    ("cmd/tamsel/helper", ["http", "cloud", "routes", "."], []),
    # The cloud operations: what every operation uses (failures and replies, actions, the
    # registry of running transfers, the local index, history, download plans, fetching), the
    # folder's cloud state (status, projects and links, what an interrupted pull or publication
    # left), the pull and the open, the upload (sync and publish as alternate), and on top the
    # cancel, which stops either transfer, and the routes' list.
    ("cmd/tamsel/helper/cloud", ["shared", "state", "pull", "sync", "."], []),
    # The plug-in's folders (flows/cloud is part of flows). The flows sit below the window: each is
    # an object that reaches the window through FlowHost (flows/FlowHost.h), and the editor owns them.
    ("plugin", ["runtime", "helper", "account", "cloud", "web", "host", "flows", "editor"], ["testhost", "testing"]),
]

# The one include that points up on purpose: the processor creates its editor (JUCE's
# createEditor), as JUCE's own plug-ins do.
INTENDED_UPWARD = [("plugin/host/PluginProcessor.cpp", "plugin/editor/PluginEditor.h")]

# Product files compiled only into builds with tests, which may include test-only folders: the
# helper's seams that give a helper started by a test its fakes.
TEST_SEAMS = ["cmd/tamsel/helper/test_settings.cpp"]

# Folders of developer programs, never part of a deliverable: their files may include the
# test-only helpers, as tests do.
DEVELOPER_FOLDERS = ["tools/", "bench/", "fuzz/"]

# Module circles (a header with its source as one node) that were in the code when the check
# learned to see them. Each is to be untied; the check fails on any other, and on a listed one
# that is gone, so that this list is kept true.
KNOWN_MODULE_CIRCLES = [
    "cmd/tamsel/cloud/cloud_upload cmd/tamsel/cloud/cloud_upload_finalizer",
    "cmd/tamsel/web/curl_request cmd/tamsel/web/http_client",
    "internal/ableton/clip_changes internal/ableton/note_changes",
    "internal/store/fs/directory_listing internal/store/fs/durable internal/store/fs/store_folders",
    "internal/store/ideas/ideas internal/store/ideas/linked_repository internal/store/ideas/project_handle"
    " internal/store/ideas/workspace",
    "internal/store/objects/object_cache internal/store/objects/objects",
    "internal/store/records/current_idea internal/store/records/refs",
    "internal/store/restore/cloud_checkout internal/store/restore/daw_conversion internal/store/restore/in_place"
    " internal/store/restore/recovery",
    "internal/store/scan/change_lists internal/store/scan/collected_media internal/store/scan/head_model_reads"
    " internal/store/scan/project_scan internal/store/scan/unchanged_sets",
    "internal/store/status internal/store/status_cache",
    "plugin/editor/EditorServices plugin/editor/HostIdentity",
    "plugin/editor/PluginEditor plugin/host/PluginProcessor",
    "plugin/helper/HelperClient plugin/helper/HelperLifecycle plugin/helper/HelperProcess"
    " plugin/helper/HelperTransport",
]

# Headers that declare functions a source of another name defines, as the code held them when the
# check learned to see them (a header and its source are one module to the check above, so such a
# split hides a dependency from it). Each is to get its own source; the check fails on any other
# header split so, and on a listed one that no longer is, so that this list only shrinks.
KNOWN_SPLIT_HEADERS = [
]

# Every kind of file that can be included or compiled: a circle or an upward include through an
# .inc, .hpp or C file counts as through any other.
SOURCE_ENDINGS = (".cpp", ".cc", ".c", ".h", ".hpp", ".hh", ".inc", ".ipp", ".mm")

# Both forms: a quoted include is looked for beside the including file first, then from the root
# (the build's include folder); one in angle brackets from the root only. A target found in neither
# place is a system header, a library's or one the build generates (the plug-in's binary data).
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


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
        for directory, folders, names in os.walk(os.path.join(ROOT, top)):
            # npm's packages of the page and the fake cloud are not ours, whatever files they carry.
            folders[:] = sorted(folder for folder in folders if folder != "node_modules")
            for name in sorted(names):
                if name.endswith(SOURCE_ENDINGS):
                    yield os.path.relpath(os.path.join(directory, name), ROOT)


def resolve(relative, quoted, target):
    """The repository path an include reaches, as the compiler finds it; None outside the repository."""
    places = [os.path.dirname(relative)] if quoted else []
    for place in places + [""]:
        path = os.path.normpath(os.path.join(place, target))
        if not path.startswith("..") and os.path.isfile(os.path.join(ROOT, path)):
            return path.replace(os.sep, "/")
    return None


def includes(relative):
    """(line, repository path) of each include of the file that reaches a file of the repository."""
    with open(os.path.join(ROOT, relative), encoding="utf-8", errors="replace") as file:
        for number, line in enumerate(file, 1):
            match = INCLUDE.match(line)
            if match:
                quoted = match.group(1) is not None
                target = resolve(relative, quoted, match.group(1) if quoted else match.group(2))
                if target is not None:
                    yield number, target


def module_of(relative):
    """A header and its source are one module: the path without its ending."""
    return os.path.splitext(relative)[0]


def module_circles(edges):
    """The circles among modules that the file edges make."""
    module_edges, modules = {}, set()
    for source, targets in edges.items():
        modules.add(module_of(source))
        for target in targets:
            if module_of(target) != module_of(source):
                module_edges.setdefault(module_of(source), set()).add(module_of(target))
    return circles(module_edges, sorted(modules))


_DECLARATIONS = {}


def declarations(relative):
    """(declared, defined) of the file, read once."""
    if relative not in _DECLARATIONS:
        with open(os.path.join(ROOT, relative), encoding="utf-8", errors="replace") as file:
            _DECLARATIONS[relative] = declarations_of(file.read())
    return _DECLARATIONS[relative]


_DEFINERS = {}


def definers():
    """Each function's key (Part of cpp_declarations) to the files that define it: every file of
    the repository's placed folders, tests and test-only helpers among them."""
    if not _DEFINERS:
        tree, layers, _ = TREES[0]
        for relative in tree_files(tree, layers):
            for _, key in declarations(relative)[1]:
                _DEFINERS.setdefault(key, set()).add(relative)
    return _DEFINERS


def upward_declarations(tree, relative, rank, test_only):
    """(line, key, definer) of each function the file declares that only a file above it defines:
    a call up the layers that no include shows (a declaration written in place of the header)."""
    folder = rank[folder_in(tree, relative)]
    found = []
    for line, key in declarations(relative)[0]:
        places = definers().get(key, set())
        if any(module_of(place) == module_of(relative) for place in places):
            continue
        above = []
        for place in sorted(places):
            place_folder = folder_in(tree, place)
            if place_folder is None:
                continue
            if place.endswith("_test.cpp") or test_only_path(tree, place, test_only) \
                    or place_folder not in rank or rank[place_folder] > folder:
                above.append(place)
            else:
                above = []
                break
        if above:
            found.append((line, key, above[0]))
    return found


# Circles found by an earlier tree: a circle in the store is in "internal" and "." too, and is
# told once.
REPORTED = set()


def check(tree, layers, test_only, listing):
    """Prints the tree's faults not told already; returns their number."""
    rank = {folder: number for number, folder in enumerate(layers)}
    upward, declared_up, unplaced, edges, product = [], [], set(), {}, []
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
            if to_test_only and (relative in TEST_SEAMS or relative.startswith(tuple(DEVELOPER_FOLDERS))):
                continue
            if (relative, target) in INTENDED_UPWARD:
                pass
            elif to_test_only or target_folder not in rank or rank[target_folder] > rank[folder]:
                upward.append((relative, line, target))
            edges.setdefault(relative, set()).add(target)
        for line, key, definer in upward_declarations(tree, relative, rank, test_only):
            if relative in TEST_SEAMS or relative.startswith(tuple(DEVELOPER_FOLDERS)) and \
                    test_only_path(tree, definer, test_only):
                continue
            declared_up.append((relative, line, key, definer))
    found = [" ".join(component) for component in circles(edges, product)]
    found += [" ".join(component) for component in module_circles(edges)
              if " ".join(component) not in KNOWN_MODULE_CIRCLES]
    found = [circle for circle in found if circle not in REPORTED]
    REPORTED.update(found)
    faults = len(upward) + len(declared_up) + len(unplaced) + len(found)
    print(f"{tree}: {len(upward)} upward includes, {len(declared_up)} upward declarations, "
          f"{len(unplaced)} unplaced folders, {len(found)} circles")
    if listing:
        print(f"  layers, lowest first: {' '.join(layers)}")
    for relative, line, target in upward:
        print(f"  {relative}:{line} includes {target}")
    for relative, line, key, definer in declared_up:
        print(f"  {relative}:{line} declares {key.split('/')[0]}, defined above in {definer}")
    for folder in sorted(unplaced):
        print(f"  {tree}/{folder} has no place in the layers")
    for circle in found:
        print(f"  circle: {circle}")
    return faults


def untied_known_circles():
    """Listed module circles the code no longer holds: each makes the list untrue."""
    present = set()
    for tree, layers, test_only in TREES:
        edges = {}
        for relative in tree_files(tree, layers):
            if relative.endswith("_test.cpp") or test_only_path(tree, relative, test_only):
                continue
            for _, target in includes(relative):
                if folder_in(tree, target) is not None and not test_only_path(tree, target, test_only):
                    edges.setdefault(relative, set()).add(target)
        present.update(" ".join(component) for component in module_circles(edges))
    gone = [circle for circle in KNOWN_MODULE_CIRCLES if circle not in present]
    for circle in gone:
        print(f"untied (remove it from KNOWN_MODULE_CIRCLES): {circle}")
    return len(gone)


# The endings of a platform seam's sides, each a source of the seam's header.
PLATFORM_SIDES = ("_linux", "_mac", "_inotify", "_kqueue")


def own_source(header, source):
    """A header's own sources: the one of its name, and the sides of a platform seam beside it
    (file_watcher.h: file_watcher_inotify.cpp and file_watcher_kqueue.cpp)."""
    stem = module_of(header)
    return module_of(source) == stem or any(module_of(source) == stem + side for side in PLATFORM_SIDES)


def split_headers():
    """Prints each product header that declares a function a source of another name defines,
    unless listed, and each listed header that no longer does (in this repository only, not in a
    tree given by --root); returns their number."""
    tree, layers, test_only = TREES[0]
    split = {}
    for relative in tree_files(tree, layers):
        if not relative.endswith((".h", ".hpp", ".hh")) or test_only_path(tree, relative, test_only):
            continue
        for line, key in declarations(relative)[0]:
            places = definers().get(key, set())
            if not places or any(own_source(relative, place) for place in places):
                continue
            split.setdefault(relative, []).append((line, key, sorted(places)[0]))
    faults = 0
    for header in sorted(split):
        if header in KNOWN_SPLIT_HEADERS:
            continue
        for line, key, place in split[header]:
            print(f"{header}:{line} declares {key.split('/')[0]}, defined in {place}: a source of another name")
            faults += 1
    for header in KNOWN_SPLIT_HEADERS if "--root" not in sys.argv else []:
        if header not in split:
            print(f"{header} is no longer split (remove it from KNOWN_SPLIT_HEADERS)")
            faults += 1
    print(f"headers: {len(split)} declaring what a source of another name defines, "
          f"{len(KNOWN_SPLIT_HEADERS)} of them listed")
    return faults


def main():
    global ROOT
    if "--root" in sys.argv:
        ROOT = os.path.abspath(sys.argv[sys.argv.index("--root") + 1])
    faults = sum(check(tree, layers, test_only, "--list" in sys.argv) for tree, layers, test_only in TREES)
    if "--root" not in sys.argv:
        faults += untied_known_circles()
    faults += split_headers()
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
