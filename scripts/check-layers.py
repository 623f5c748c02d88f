#!/usr/bin/env python3
"""The layer check of src/, read from a configured build folder: every breach of the rules below is
printed, and the exit status is 1 when there is one (2 when the folder cannot be read).

- Each top folder of src/ has a rank (RANKS; a sub-folder counts as its top folder):
  common 0 < platform, storage 1 < anaf 2 < tools 3 < efactura, etransport, cashregister, update 4
  < documents 5 < app 6. A file reaches headers of its own folder or of folders ranked lower;
  folders of one rank may use one another only one way round (no circle between folders). A
  folder without a rank is a breach.
- No two files reach each other, directly or round about. A header and its source file count as
  one unit ("dataset" is dataset.h with dataset.cpp).
- Widgets belong to app/ and the small programs built in it: a file elsewhere reaches no header of
  a Qt widget module (QtWidgets, QtPdfWidgets, QtWebEngineWidgets, ...; only their settings headers,
  qtwidgetsglobal.h and the like, which QPrinter's headers include), and a target defined elsewhere
  links no widget module. PrintSupport's dialogs and preview widgets reach QtWidgets' dialog and
  widget headers, so they count as widgets; QPrinter and QPrinterInfo do not.
- A target defined under src/ links no target of a higher folder.

Nothing here reads an #include line. What a file reaches is what the compiler finds: each source is
run through the preprocessor with its own command from compile_commands.json (-M: every header it
opens, through macros, forced includes and generated headers alike), and so is every other file of
src/ (headers, .inc files, ...) on its own, with the flags of the target of its folder. Each path is
ranked by where it really is (symlinks followed) and by the name it was reached under, whichever is
stricter. What a target links is CMake's own graph (cmake --graphviz), and where each target is
defined comes from CMake's file API. Both need CMake to run once more on the build folder, which
also brings compile_commands.json up to date with new files.

Usage: check-layers.py [BUILD_DIR] [-j JOBS]   (default: build/ beside this script's folder; the
folder configured as the README says, CMAKE_EXPORT_COMPILE_COMMANDS on)
"""
import argparse
import concurrent.futures
import glob
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from collections import defaultdict

RANKS = {
    "common": 0,
    "platform": 1,
    "storage": 1,
    "anaf": 2,
    "tools": 3,
    "efactura": 4,
    "etransport": 4,
    "cashregister": 4,
    "update": 4,
    "documents": 5,
    "app": 6,
}

# The folder whose files and targets may use widgets (with the programs built in its sub-folders).
WIDGET_FOLDER = "app"

# Files of src/ run on their own besides the sources compile_commands.json lists (every file a
# source reaches is run too, whatever its name).
HEADER_EXTENSIONS = (".h", ".hh", ".hpp", ".hxx", ".h++", ".inl", ".ipp", ".tpp", ".inc", ".def")
SOURCE_EXTENSIONS = (".c", ".cc", ".cpp", ".cxx", ".c++")

# A Qt widget module's include folder (QtWidgets, QtPdfWidgets, QtWebEngineWidgets, ...).
WIDGET_INCLUDE_FOLDER = re.compile(r"^Qt\w*Widgets$")
# A Qt widget module in CMake's link graph: Qt6::Widgets, Qt::PdfWidgets, libQt6Widgets.so, -lQt6Widgets.
WIDGET_MODULE = re.compile(r"Qt\d*(?:::)?\w*Widgets(?:Private)?(?![A-Za-z])")
# Qt's own modules in the link graph: their links among one another are Qt's (PrintSupport links Widgets).
QT_MODULE = re.compile(r"^Qt\d*::")

CLIENT = "client-tivra-layers"


class Unreadable(Exception):
    """The build folder cannot be read: not configured, or CMake fails on it."""


# ---------------------------------------------------------------- CMake's view of the tree


def cache_value(build, key):
    path = os.path.join(build, "CMakeCache.txt")
    if not os.path.isfile(path):
        raise Unreadable(f"{build} is not a configured build folder (no CMakeCache.txt); configure it first:\n"
                         "  cmake -S . -B build -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON")
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            name, _, value = line.rstrip("\n").partition("=")
            if name.split(":", 1)[0] == key:
                return value
    return None


def run_cmake(build, workdir):
    """CMake once more on the build folder: the link graph into workdir and the file API's codemodel."""
    query = os.path.join(build, ".cmake", "api", "v1", "query", CLIENT)
    os.makedirs(query, exist_ok=True)
    open(os.path.join(query, "codemodel-v2"), "a").close()
    dot = os.path.join(workdir, "links.dot")
    cmake = cache_value(build, "CMAKE_COMMAND") or "cmake"
    done = subprocess.run([cmake, f"--graphviz={dot}", build], capture_output=True, text=True)
    if done.returncode != 0 or not os.path.isfile(dot):
        raise Unreadable(f"cmake on {build} failed:\n{done.stdout}{done.stderr}")
    return dot


def codemodel_targets(build):
    """{target name: folder it is defined in, absolute} from the file API's reply."""
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    indexes = sorted(glob.glob(os.path.join(reply, "index-*.json")))
    if not indexes:
        raise Unreadable(f"CMake wrote no file API reply in {reply}")
    with open(indexes[-1], encoding="utf-8") as f:
        index = json.load(f)
    try:
        model_file = index["reply"][CLIENT]["codemodel-v2"]["jsonFile"]
    except KeyError as missing:
        raise Unreadable(f"the file API reply in {reply} has no codemodel ({missing})") from None
    with open(os.path.join(reply, model_file), encoding="utf-8") as f:
        model = json.load(f)
    source_root = model["paths"]["source"]
    targets = {}
    for configuration in model["configurations"]:
        directories = configuration["directories"]
        for target in configuration["targets"]:
            folder = directories[target["directoryIndex"]]["source"]
            targets[target["name"]] = os.path.normpath(os.path.join(source_root, folder))
    return targets


def link_graph(dot):
    """{target label: [labels it links directly]} from cmake --graphviz."""
    labels, edges = {}, defaultdict(list)
    node = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"((?:[^"\\]|\\.)*)"')
    edge = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')
    with open(dot, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for line in lines:
        found = node.match(line)
        if found:
            labels[found.group(1)] = found.group(2).replace('\\"', '"')
    for line in lines:
        found = edge.match(line)
        if found:
            edges[labels[found.group(1)]].append(labels[found.group(2)])
    return edges


# ---------------------------------------------------------------- the preprocessor's view


class Run:
    """One file through the preprocessor: its command, and after the run what it reached."""

    def __init__(self, path, directory, args, target, compiles=None):
        self.path = path  # as named, absolute
        self.directory = directory
        self.args = args  # the command of an entry of compile_commands.json, which compiles `compiles`
        self.compiles = compiles or path
        self.target = target
        self.reached = []  # absolute paths as the compiler named them, in the order it opened them
        self.error = None


def compile_args(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def object_target(args):
    """The target an entry compiles for, read from its object's path (.../CMakeFiles/<target>.dir/...)."""
    if "-o" in args:
        found = re.search(r"CMakeFiles/([^/]+)\.dir/", args[args.index("-o") + 1])
        if found:
            return found.group(1)
    return None


def dependency_args(args, source, directory, alone=False):
    """The entry's own command, asked for every file it opens instead of an object."""
    out, skip = [], False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD", "-MP", "-MG", "-M", "-MM") or arg.startswith("-o"):
            continue
        if os.path.normpath(os.path.join(directory, arg)) == source:
            continue
        out.append(arg)
    return out, ["-M", "-MT", "x", "-w"] + (["-x", "c++"] if alone else [])


def make_words(text):
    """The paths of a make rule as the compiler writes it ("\\ " a blank, "$$" a dollar)."""
    text = text.replace("\\\n", " ")
    _, _, text = text.partition(":")
    words, word, i = [], [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text) and text[i + 1] in " #\\":
            word.append(text[i + 1])
            i += 2
            continue
        if c == "$" and text[i + 1:i + 2] == "$":
            word.append("$")
            i += 2
            continue
        if c.isspace():
            if word:
                words.append("".join(word))
                word = []
        else:
            word.append(c)
        i += 1
    if word:
        words.append("".join(word))
    return words


def preprocess(run, alone):
    args, extra = dependency_args(run.args, run.compiles, run.directory, alone)
    done = subprocess.run(args + extra + [run.path], cwd=run.directory, capture_output=True, text=True)
    if done.returncode != 0:
        lines = [line for line in done.stderr.splitlines() if "error" in line] or done.stderr.splitlines() or ["?"]
        run.error = lines[0].strip()
        # What it reaches all the same, a header that cannot be found taken as missing (-MG), so
        # that a breach is named for what it is (an upper layer's header needs flags this one lacks).
        done = subprocess.run(args + extra + ["-MG", run.path], cwd=run.directory, capture_output=True, text=True)
        if done.returncode != 0:
            return run
    run.reached = [os.path.abspath(os.path.join(run.directory, word)) for word in make_words(done.stdout)]
    return run


def run_all(runs, jobs, alone):
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        return list(pool.map(lambda run: preprocess(run, alone), runs))


# ---------------------------------------------------------------- ranking


class Tree:
    def __init__(self, src):
        self.src = os.path.realpath(src)
        self.roots = sorted({self.src, os.path.abspath(src)})

    def rel(self, path):
        """A path's name under src/ (as named, lexically), or None outside it."""
        for root in self.roots:
            rel = os.path.relpath(os.path.abspath(path), root)
            if rel != ".." and not rel.startswith("../"):
                return rel
        return None

    def names(self, path):
        """Where a path is under src/: its real place first, then its name when that differs."""
        found = []
        for candidate in (os.path.realpath(path), path):
            rel = self.rel(candidate)
            if rel is not None and rel not in found:
                found.append(rel)
        return found


def folder_of(rel):
    return rel.split("/", 1)[0]


def unit_of(rel):
    return os.path.splitext(rel)[0]


def widget_header(path):
    """A header of a Qt widget module ("QtWidgets/qlabel.h"), else None; their settings headers
    (qtwidgetsglobal.h, qtpdfwidgets-config.h, ...) declare no widget and do not count."""
    parts = os.path.realpath(path).split(os.sep)
    for i, part in enumerate(parts[:-1]):
        if WIDGET_INCLUDE_FOLDER.match(part):
            if parts[-1].startswith(part.lower()):
                return None
            return "/".join(parts[i:])
    return None


def strongly_connected(graph):
    """Tarjan's algorithm, iterative: the components of more than one node."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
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


def target_folder(tree, targets, name):
    """The ranked top folder of src/ a target is defined in, else None."""
    rel = tree.rel(targets[name]) if name in targets else None
    if rel is None or rel == ".":
        return None
    folder = folder_of(rel)
    return folder if folder in RANKS else None


def made_by_qt(path):
    """Sources that Qt's generators write during the build (moc's and rcc's), from the target's own files."""
    return "_autogen/" in path or "/.rcc/" in path


def collect_runs(build, tree, targets):
    """The sources to run: every entry of compile_commands.json that compiles a file of src/ or
    compiles for a target defined there."""
    path = os.path.join(build, "compile_commands.json")
    if not os.path.isfile(path):
        raise Unreadable(f"{path} is missing: configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON")
    with open(path, encoding="utf-8") as f:
        entries = json.load(f)
    runs, seen, missing = [], set(), []
    for entry in entries:
        directory = entry["directory"]
        source = os.path.normpath(os.path.join(directory, entry["file"]))
        args = compile_args(entry)
        target = object_target(args)
        if not tree.names(source) and target_folder(tree, targets, target) is None:
            continue
        if not os.path.exists(source):
            if not made_by_qt(source):
                missing.append(f"{source}: made only by the build, so the layers cannot be checked before it "
                               f"(target {target}); make it at configure time")
            continue
        key = (source, tuple(args))
        if key not in seen:
            seen.add(key)
            runs.append(Run(source, directory, args, target))
    return runs, missing


def header_runs(tree, targets, sources):
    """Every other file of src/ (and every file there a source reached), each with the command of the
    source whose target is defined nearest above it."""
    compiled = {run.path for run in sources}
    wanted = []
    for root, _, names in os.walk(tree.src):
        for name in sorted(names):
            if name.lower().endswith(HEADER_EXTENSIONS + SOURCE_EXTENSIONS):
                wanted.append(os.path.join(root, name))
    for run in sources:
        for path in run.reached:
            if tree.rel(path) is not None:
                wanted.append(os.path.normpath(path))
    runs, seen = [], set()
    for path in wanted:
        if path in compiled or path in seen or not os.path.isfile(path):
            continue
        seen.add(path)
        best, depth = None, -1
        for run in sources:
            home = targets.get(run.target)
            if home and tree.rel(home) is not None and (os.path.dirname(path) + "/").startswith(home + "/"):
                if len(home) > depth:
                    best, depth = run, len(home)
        if best is None:
            best = next((run for run in sources if path in run.reached), None) or (sources[0] if sources else None)
        if best is not None:
            runs.append(Run(path, best.directory, best.args, best.target, best.compiles))
    return runs


def check(build, jobs=None):
    """Every breach of the tree configured in `build`, as lines."""
    build = os.path.abspath(build)
    source_root = cache_value(build, "CMAKE_HOME_DIRECTORY")
    if not source_root:
        raise Unreadable(f"{build}/CMakeCache.txt names no source folder")
    tree = Tree(os.path.join(source_root, "src"))
    jobs = jobs or len(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory(prefix="check-layers-") as workdir:
        links = link_graph(run_cmake(build, workdir))
    targets = codemodel_targets(build)

    sources, breaches = collect_runs(build, tree, targets)
    sources = run_all(sources, jobs, alone=False)
    headers = run_all(header_runs(tree, targets, sources), jobs, alone=True)

    unranked = {}
    folders = defaultdict(set)
    units = defaultdict(set)
    for run in sources + headers:
        names = tree.names(run.path)
        shown = tree.rel(run.path) or run.path
        for rel in names:
            if folder_of(rel) not in RANKS:
                unranked.setdefault(folder_of(rel), rel)
        ranked = [folder_of(rel) for rel in names if folder_of(rel) in RANKS]
        if run in sources and target_folder(tree, targets, run.target):
            ranked.append(target_folder(tree, targets, run.target))
        if run.error:
            breaches.append(f"{shown}: the compiler cannot read its includes: {run.error}")
        if not ranked:
            continue
        here = min(ranked, key=lambda folder: RANKS[folder])
        unit = unit_of(names[0]) if names else None
        itself = os.path.realpath(run.path)
        higher, widget = {}, None
        for path in run.reached:
            if os.path.realpath(path) == itself:
                continue
            if here != WIDGET_FOLDER and widget is None:
                widget = widget_header(path)
            reached = tree.names(path)
            if not reached:
                continue
            if unit is not None and unit_of(reached[0]) != unit:
                units[unit].add(unit_of(reached[0]))
            for rel in reached:
                there = folder_of(rel)
                if there not in RANKS or there == here:
                    continue
                if RANKS[there] > RANKS[here]:
                    higher.setdefault(there, rel)
                else:
                    folders[here].add(there)
        if unit is not None:
            units.setdefault(unit, set())
        for there, rel in sorted(higher.items()):
            breaches.append(f"{shown}: reaches {rel}, a higher layer ({here} < {there})")
        if widget:
            breaches.append(f"{shown}: reaches the widget header {widget} outside {WIDGET_FOLDER}/")
    for folder, rel in sorted(unranked.items()):
        breaches.append(f"{rel}: folder '{folder}' has no rank in scripts/check-layers.py")
    for cycle in strongly_connected({folder: set(folders.get(folder, ())) for folder in RANKS}):
        breaches.append("folders use one another: " + " <-> ".join(cycle))
    for cycle in strongly_connected(units):
        breaches.append("files include one another: " + " <-> ".join(cycle))
    breaches += link_breaches(tree, targets, links)
    return sorted(set(breaches), key=breaches.index)


def link_breaches(tree, targets, links):
    """A target defined under src/ that links a target of a higher folder, or, outside app/, a Qt
    widget module (directly or through a library of ours or an imported one that is not Qt's)."""
    found = []
    for name in sorted(targets):
        here = target_folder(tree, targets, name)
        if here is None:
            continue
        where = "src/" + tree.rel(targets[name])
        seen, queue = {name}, [(other, []) for other in links.get(name, ())]
        while queue:
            other, through = queue.pop(0)
            if other in seen:
                continue
            seen.add(other)
            via = f" (through {', '.join(through)})" if through else ""
            there = target_folder(tree, targets, other) if other in targets else None
            if there is not None:
                if RANKS[there] > RANKS[here]:
                    found.append(f"{name} ({where}): links {other}{via}, a higher layer ({here} < {there})")
                continue
            if WIDGET_MODULE.search(os.path.basename(other)):
                if here != WIDGET_FOLDER:
                    found.append(f"{name} ({where}): links {other}{via} outside {WIDGET_FOLDER}/")
                continue
            if not QT_MODULE.match(other):
                queue.extend((next_one, through + [other]) for next_one in links.get(other, ()))
    return found


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="The layer check of src/, read from a configured build folder.")
    parser.add_argument("build", nargs="?", default=os.path.join(here, "..", "build"))
    parser.add_argument("-j", "--jobs", type=int, default=None, help="preprocessor runs at once (default: CPUs usable)")
    options = parser.parse_args()
    try:
        breaches = check(options.build, options.jobs)
    except Unreadable as problem:
        print(f"check-layers: {problem}", file=sys.stderr)
        return 2
    for line in breaches:
        print(line)
    if breaches:
        print(f"check-layers: {len(breaches)} breach(es)", file=sys.stderr)
        return 1
    print("check-layers: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
