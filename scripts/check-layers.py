#!/usr/bin/env python3
"""The layer check of src/: every breach of the rules below is printed, and the exit status is 1
when there is one.

- Each top folder of src/ has a rank (RANKS; a sub-folder counts as its top folder):
  common 0 < platform, storage 1 < anaf 2 < tools 3 < efactura, etransport, cashregister, update 4
  < documents 5 < app 6. A file includes headers of its own folder or of folders ranked lower;
  folders of one rank may use one another only one way round (no circle between folders). A
  folder without a rank is a breach.
- Each include is resolved to the file it names before it is ranked, as the compiler finds it:
  "storage/../app/x.h" is app/x.h; a quoted name is looked for beside the including file first,
  then under src/ (a name in angle brackets under src/ first).
- No two files include each other, directly or round about. A header and its source file count as
  one unit ("dataset" is dataset.h with dataset.cpp).
- Widgets are included only in app/ and in the small programs built beside it (PROGRAMS), and
  only their CMakeLists.txt link Qt's widget modules (documents links PrintSupport to print, which
  brings Widgets along: that is allowed, so this check is what keeps widgets out of it). The
  widget headers are every header of the installed QtWidgets include folder, and those of
  QtPrintSupport that bring a widget in (the print and page dialogs, the print preview and the
  module's own headers; not QPrinter or QPrinterInfo), in any spelling: <QLabel>, "QLabel",
  <QtWidgets>, <QtWidgets/qlabel.h>, <QPrintDialog>, <QtPrintSupport/QPrintDialog>,
  <QtCore/../QtWidgets/QLabel>. Every C++ file counts, whatever its extension.

Usage: check-layers.py [SRC_DIR]   (default: src/ beside this script's folder)
"""
import functools
import os
import posixpath
import re
import subprocess
import sys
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

# Stand-alone programs built from their own folder: they may use widgets.
PROGRAMS = ("app/",)

INCLUDE = re.compile(r'^\s*#\s*include\s+([<"])([^">]+)[">]', re.MULTILINE)

# Every extension a C++ source or header may have.
CPP_EXTENSIONS = (".h", ".hh", ".hpp", ".hxx", ".h++", ".inl", ".ipp", ".tpp", ".c", ".cc", ".cpp", ".cxx", ".c++")

# Used when no installed QtWidgets include folder is found (the check may run before the packages are
# installed): the widget classes a lower layer is most likely to reach for.
FALLBACK_WIDGETS = {
    "Q" + name
    for name in (
        "Widget Label ProgressBar Dialog MainWindow PushButton Application MessageBox SystemTrayIcon LineEdit "
        "Frame Menu MenuBar Style Layout BoxLayout HBoxLayout VBoxLayout GridLayout FormLayout StackedLayout "
        "AbstractButton ToolButton ScrollArea AbstractScrollArea TableView TableWidget TreeView TreeWidget "
        "ListView ListWidget HeaderView FileDialog ProgressDialog Splitter TabWidget TabBar ComboBox CheckBox "
        "RadioButton TextEdit PlainTextEdit TextBrowser SpinBox DoubleSpinBox GroupBox StatusBar ToolBar "
        "StackedWidget StyledItemDelegate ItemDelegate Scroller Shortcut ToolTip ButtonGroup DialogButtonBox "
        "InputDialog GraphicsView GraphicsScene"
    ).split()
}


# Used when no installed QtPrintSupport include folder is found: its headers that bring a widget in.
FALLBACK_PRINT_WIDGETS = {
    "QAbstractPrintDialog", "QPageSetupDialog", "QPrintDialog", "QPrintPreviewDialog", "QPrintPreviewWidget",
    "qabstractprintdialog.h", "qpagesetupdialog.h", "qprintdialog.h", "qprintpreviewdialog.h", "qprintpreviewwidget.h",
    "QtPrintSupport", "QtPrintSupportDepends",
}


@functools.lru_cache(maxsize=None)
def qt_include_folders():
    """Where Qt's headers are installed, asked of Qt's own tools, else the usual Debian places."""
    found = []
    for tool in ("qtpaths6", "qmake6"):
        try:
            out = subprocess.run([tool, "-query", "QT_INSTALL_HEADERS"], capture_output=True, text=True, timeout=10)
        except (OSError, subprocess.SubprocessError):
            continue
        if out.returncode == 0 and out.stdout.strip():
            found.append(out.stdout.strip())
            break
    return tuple(found) + ( "/usr/include/x86_64-linux-gnu/qt6", "/usr/include/aarch64-linux-gnu/qt6", "/usr/include/qt6")


def brings_widgets(target):
    """Whether an include written in a Qt header names a widget header of QtWidgets: any but the
    module's own settings (qtwidgetsglobal.h, qtwidgets-config.h, ...), which every PrintSupport
    header includes and which declare no widget."""
    module, _, name = target.partition("/")
    return module == "QtWidgets" and not name.startswith("qtwidgets")


def print_widget_headers(folder):
    """The headers of an installed QtPrintSupport folder that bring a widget in, directly or through
    one another ("QPrintDialog" -> "qprintdialog.h" -> "qabstractprintdialog.h" -> <QtWidgets/qdialog.h>)."""
    names = {name for name in os.listdir(folder) if not name.startswith(".")}
    includes = {}
    for name in names:
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
            includes[name] = [target for _, target in INCLUDE.findall(f.read())]

    def local(target):
        if target.startswith("QtPrintSupport/"):
            target = target[len("QtPrintSupport/"):]
        return target if target in names else None

    widgets = set()
    changed = True
    while changed:
        changed = False
        for name in names - widgets:
            if any(brings_widgets(t) or local(t) in widgets for t in includes[name]):
                widgets.add(name)
                changed = True
    return widgets


def widget_headers(folders=None):
    """The include names that bring a widget in: every header of the installed QtWidgets include
    folder ("QLabel", "qlabel.h", "QtWidgets", ...) and the widget headers of QtPrintSupport, bare
    and with their module's folder ("QPrintDialog", "QtPrintSupport/QPrintDialog"); the fallback
    lists when Qt is not installed."""
    widgets, printing = None, None
    for base in qt_include_folders() if folders is None else folders:
        qtwidgets = os.path.join(base, "QtWidgets")
        if widgets is None and os.path.isdir(qtwidgets):
            names = {name for name in os.listdir(qtwidgets) if not name.startswith(".")}
            widgets = names or None
        qtprint = os.path.join(base, "QtPrintSupport")
        if printing is None and os.path.isdir(qtprint):
            printing = print_widget_headers(qtprint) or None
    widgets = (widgets or FALLBACK_WIDGETS) | {"QtWidgets"}
    printing = (printing or FALLBACK_PRINT_WIDGETS) | {"QtPrintSupport"}
    return widgets | printing | {"QtPrintSupport/" + name for name in printing}


def normalized(target):
    """An include's name with its "." and ".." steps taken ("QtCore/../QtWidgets/QLabel" is
    "QtWidgets/QLabel"); a name that climbs out of its root keeps its leading ".."."""
    return posixpath.normpath(target)


def is_widget_header(target, widgets):
    """<QtWidgets>, <QtWidgets/anything>, or a name `widgets` holds (bare or with its module)."""
    target = normalized(target)
    if target == "QtWidgets" or target.startswith("QtWidgets/"):
        return True
    return target in widgets


# Qt's widget modules, as CMake names them: Qt6::Widgets, Qt::Widgets, Qt${QT_VERSION_MAJOR}::Widgets.
WIDGET_MODULE = re.compile(r"\b(Qt(?:6|\$\{\w+\})?::\w*Widgets)\b")


def folder_of(rel):
    return rel.split("/", 1)[0]


def unit_of(rel):
    return os.path.splitext(rel)[0]


def scan(src):
    files = {}
    for root, _, names in os.walk(src):
        for name in names:
            if name.lower().endswith(CPP_EXTENSIONS):
                path = os.path.join(root, name)
                rel = os.path.relpath(path, src).replace(os.sep, "/")
                with open(path, encoding="utf-8", errors="replace") as f:
                    files[rel] = INCLUDE.findall(f.read())
    return files


def widget_links(src):
    """(CMakeLists.txt path, module) for every widget module linked below app/."""
    found = []
    for root, _, names in os.walk(src):
        if "CMakeLists.txt" not in names:
            continue
        rel = os.path.relpath(os.path.join(root, "CMakeLists.txt"), src).replace(os.sep, "/")
        if rel.startswith(PROGRAMS):
            continue
        with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8", errors="replace") as f:
            text = "\n".join(line.split("#", 1)[0] for line in f.read().splitlines())
        for module in sorted(set(WIDGET_MODULE.findall(text))):
            found.append((rel, module))
    return found


def resolve(rel, kind, target, known):
    """The project file an include names, its "." and ".." steps taken, or None for a system or
    third-party header. A quoted name is looked for beside the including file first, then under
    src/ (as the compiler does); a name in angle brackets under src/ first."""
    beside = normalized(posixpath.join(posixpath.dirname(rel), target))
    root = normalized(target)
    for candidate in (beside, root) if kind == '"' else (root, beside):
        if candidate in known:
            return candidate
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
                    work.append((child, iter(sorted(graph[child]))))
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


def check(src, widgets=None):
    widgets = widget_headers() if widgets is None else widgets
    files = scan(src)
    known = set(files)
    breaches = []
    units = defaultdict(set)
    folders = defaultdict(set)
    for rel in sorted(files):
        here = folder_of(rel)
        if here not in RANKS:
            breaches.append(f"{rel}: folder '{here}' has no rank in scripts/check-layers.py")
            continue
        for kind, target in files[rel]:
            header = resolve(rel, kind, target, known)
            if header is None:
                if is_widget_header(target, widgets) and not rel.startswith(PROGRAMS):
                    spelled = f"<{target}>" if kind == "<" else f'"{target}"'
                    breaches.append(f"{rel}: widget header {spelled} below app/")
                continue
            there = folder_of(header)
            if there not in RANKS:
                continue
            if RANKS[there] > RANKS[here]:
                breaches.append(f"{rel}: includes {header}, a higher layer ({here} < {there})")
            elif there != here:
                folders[here].add(there)
            if unit_of(header) != unit_of(rel):
                units[unit_of(rel)].add(unit_of(header))
        units.setdefault(unit_of(rel), set())
    for cycle in strongly_connected({k: set(v) for k, v in folders.items()} | {f: set() for f in RANKS if f not in folders}):
        breaches.append("folders use one another: " + " <-> ".join(cycle))
    for cycle in strongly_connected(units):
        breaches.append("files include one another: " + " <-> ".join(cycle))
    for rel, module in widget_links(src):
        breaches.append(f"{rel}: links {module} below app/")
    return breaches


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    breaches = check(src)
    for line in breaches:
        print(line)
    if breaches:
        print(f"check-layers: {len(breaches)} breach(es)", file=sys.stderr)
        return 1
    print("check-layers: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
