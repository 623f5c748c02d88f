#!/usr/bin/env python3
"""The layer check refuses each kind of breach it exists for, however the include is spelled or
wherever CMake hides it, and passes a tree that keeps its layers.

Each case is a small project of its own (its folders ranked as src/'s are, built by CMake the way the
top CMakeLists.txt builds src/), configured with cmake and checked from its build folder, as
scripts/test.sh checks the real tree."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check-layers.py")

TOP = """cmake_minimum_required(VERSION 3.25)
project(LayerFixture LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets PrintSupport PdfWidgets)
function(layer name)
  cmake_parse_arguments(L "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_LIBS})
endfunction()
foreach(folder common storage platform efactura etransport documents app)
  add_subdirectory(src/${folder})
endforeach()
"""

# A tree that keeps its layers: includes down and within, beside the file and with "..", the
# printer classes below app/, widgets in app/ and in a program built there.
CLEAN = {
    "CMakeLists.txt": TOP,
    "src/common/CMakeLists.txt": "layer(fx_common LIBS Qt6::Core)\n",
    "src/common/text.h": "#pragma once\n#include <QString>\n",
    "src/common/text.cpp": '#include "common/text.h"\n',
    "src/storage/CMakeLists.txt": "layer(fx_storage LIBS fx_common)\n",
    "src/storage/tdm.h": '#pragma once\n#include "common/text.h"\n',
    "src/storage/tdm.cpp": '#include "storage/tdm.h"\n#include "storage/log.h"\n',
    "src/storage/log.h": "#pragma once\n",
    "src/platform/CMakeLists.txt": "layer(fx_platform LIBS fx_common Qt6::Gui)\n",
    "src/platform/paint.cpp": '#include <QPainter>\n#include <QtGui/QPageLayout>\n#include "common/text.h"\n',
    "src/efactura/CMakeLists.txt": "layer(fx_efactura LIBS fx_storage)\n",
    "src/efactura/upload.h": "#pragma once\n",
    "src/efactura/upload.cpp": '#include "storage/tdm.h"\n#include "upload.h"\n',
    "src/etransport/CMakeLists.txt": "layer(fx_etransport LIBS fx_efactura)\n",
    "src/etransport/declare.h": "#pragma once\n",
    "src/etransport/declare.cpp": '#include "efactura/upload.h"\n#include "etransport/declare.h"\n',
    "src/documents/CMakeLists.txt": "layer(fx_documents LIBS fx_efactura Qt6::PrintSupport)\n",
    "src/documents/print.cpp": "#include <QPrinter>\n#include <QPrinterInfo>\n#include <QtPrintSupport/QPrinter>\n"
    '#include "../common/text.h"\n',
    "src/app/CMakeLists.txt": "layer(fx_app LIBS fx_documents fx_etransport fx_platform Qt6::Widgets)\n"
    "add_subdirectory(viewer)\n",
    "src/app/panel.h": "#pragma once\n#include <QLabel>\n",
    "src/app/panel.cpp": '#include "app/panel.h"\n#include "efactura/upload.h"\n#include <QPrintDialog>\n',
    "src/app/viewer/CMakeLists.txt": "add_executable(fx_viewer main.cpp)\n"
    "target_link_libraries(fx_viewer PRIVATE Qt6::PdfWidgets)\n",
    "src/app/viewer/main.cpp": "#include <QPdfView>\nint main() { return 0; }\n",
}

UP = "app/panel.h, a higher layer (storage < app)"

# Each breach: the files it plants (a tuple is a symbolic link to the path it holds), the lines it
# adds to a CMakeLists.txt, and the line the check must print for it.
BREACHES = [
    ("an include through a macro", {"src/storage/macro.cpp": '#define UP "app/panel.h"\n#include UP\n'},
     f"storage/macro.cpp: reaches {UP}"),
    ("a stringized path", {"src/storage/stringized.cpp": "#define STR(x) #x\n#define PATH(x) STR(x)\n"
                                                          "#include PATH(app/panel.h)\n"},
     f"storage/stringized.cpp: reaches {UP}"),
    ("a name picked by __has_include", {"src/storage/hasinclude.cpp": '#if __has_include("app/panel.h")\n'
                                        '#define PICK "app/panel.h"\n#else\n#define PICK "storage/log.h"\n#endif\n'
                                        "#include PICK\n"},
     f"storage/hasinclude.cpp: reaches {UP}"),
    ("a comment inside the directive", {"src/storage/comment.cpp": '# /* the panel */ include /**/ "app/panel.h"\n'},
     f"storage/comment.cpp: reaches {UP}"),
    ("a line continuation", {"src/storage/continued.cpp": '#include \\\n  "app/panel.h"\n'},
     f"storage/continued.cpp: reaches {UP}"),
    ("the %:include digraph", {"src/storage/digraph.cpp": '%:include "app/panel.h"\n'},
     f"storage/digraph.cpp: reaches {UP}"),
    ("a .inc file", {"src/storage/table.inc": '#include "app/panel.h"\n',
                     "src/storage/inc.cpp": '#include "storage/table.inc"\n'},
     f"storage/inc.cpp: reaches {UP}"),
    ("a .inc file no source of its folder includes", {"src/storage/rows.inc": '#include "app/panel.h"\n',
                                                      "src/app/rows.cpp": '#include "storage/rows.inc"\n'},
     f"storage/rows.inc: reaches {UP}"),
    ("a symlinked header", {"src/storage/linked.h": ("../app/panel.h",),
                            "src/storage/symfile.cpp": '#include "storage/linked.h"\n'},
     f"storage/symfile.cpp: reaches {UP}"),
    ("a symlinked folder", {"src/storage/appdir": ("../app",),
                            "src/storage/symdir.cpp": '#include "storage/appdir/panel.h"\n'},
     f"storage/symdir.cpp: reaches {UP}"),
    ("a generated header", {"src/storage/gen.h.in": '#include "app/panel.h"\n',
                            "src/storage/generated.cpp": '#include "storage_gen.h"\n',
                            "src/storage/CMakeLists.txt": "configure_file(gen.h.in ${CMAKE_BINARY_DIR}/gen/storage_gen.h)\n"
                            "target_include_directories(fx_storage PRIVATE ${CMAKE_BINARY_DIR}/gen)\n"},
     f"storage/generated.cpp: reaches {UP}"),
    ("-include in the compile options", {"src/storage/forced.cpp": "int forced = 0;\n",
                                         "src/storage/CMakeLists.txt": "set_source_files_properties(forced.cpp "
                                         'PROPERTIES COMPILE_OPTIONS "-include;app/panel.h")\n'},
     f"storage/forced.cpp: reaches {UP}"),
    # A header no one has made yet: refused, and what the file reaches besides is still ranked.
    ("a header not made at configure time", {"src/storage/unmade.cpp": '#include "made_by_the_build.h"\n'
                                             '#include "app/panel.h"\n'},
     "storage/unmade.cpp: the compiler cannot read its includes"),
    ("an upward include after a missing header", {}, f"storage/unmade.cpp: reaches {UP}"),
    ("a path climbing out and back", {"src/storage/dots.cpp": '#include "storage/../app/panel.h"\n'},
     f"storage/dots.cpp: reaches {UP}"),
    ("a path from beside the file", {"src/common/beside.cpp": '#include "../efactura/upload.h"\n'},
     "common/beside.cpp: reaches efactura/upload.h, a higher layer (common < efactura)"),
    ("an upward include in a header", {"src/common/up.h": '#pragma once\n#include "storage/tdm.h"\n'},
     "common/up.h: reaches storage/tdm.h, a higher layer (common < storage)"),
    ("two files include each other", {"src/storage/log.cpp": '#include "storage/tdm.h"\n'},
     "files include one another: storage/log <-> storage/tdm"),
    ("a circle of three", {"src/efactura/a.h": '#include "efactura/b.h"\n', "src/efactura/b.h": '#include "efactura/c.h"\n',
                           "src/efactura/c.h": "\n", "src/efactura/c.cpp": '#include "efactura/a.h"\n'},
     "files include one another: efactura/a <-> efactura/b <-> efactura/c"),
    ("folders of one rank both ways", {"src/efactura/back.cpp": '#include "etransport/declare.h"\n'},
     "folders use one another: efactura <-> etransport"),
    ("a folder without a rank", {"src/extra/tool.h": "#pragma once\n"},
     "extra/tool.h: folder 'extra' has no rank"),
    ("<qt6/QtWidgets/QLabel>", {"src/common/qt6path.cpp": "#include <qt6/QtWidgets/QLabel>\n"},
     "common/qt6path.cpp: reaches the widget header QtWidgets/"),
    ("<QtPdfWidgets/QPdfView>", {"src/documents/pdf.cpp": "#include <QtPdfWidgets/QPdfView>\n"},
     "documents/pdf.cpp: reaches the widget header QtPdfWidgets/"),
    ("<QtWebEngineWidgets/QWebEngineView>", {"src/platform/web.cpp": "#include <QtWebEngineWidgets/QWebEngineView>\n"},
     "platform/web.cpp: reaches the widget header QtWebEngineWidgets/"),
    ("a widget in a header only app/ includes", {"src/storage/shown.h": "#pragma once\n#include <QLabel>\n",
                                                 "src/app/shows.cpp": '#include "storage/shown.h"\n'},
     "storage/shown.h: reaches the widget header QtWidgets/"),
    ("Qt6::Widgets linked below app/", {"src/efactura/CMakeLists.txt": "target_link_libraries(fx_efactura PRIVATE Qt6::Widgets)\n"},
     "fx_efactura (src/efactura): links Qt6::Widgets outside app/"),
    ("a widget module linked through a library of ours", {
        "src/common/CMakeLists.txt": "add_library(fx_gui INTERFACE)\ntarget_link_libraries(fx_gui INTERFACE Qt6::Widgets)\n"
        "target_link_libraries(fx_common PUBLIC fx_gui)\n"},
     "fx_common (src/common): links Qt6::Widgets (through fx_gui) outside app/"),
    ("a widget library by its file name", {"src/platform/CMakeLists.txt": "target_link_libraries(fx_platform PUBLIC Qt6Widgets)\n"},
     "fx_platform (src/platform): links Qt6Widgets outside app/"),
    ("a program below app/ on a widget module", {
        "src/documents/tool/main.cpp": "int main() { return 0; }\n",
        "src/documents/tool/CMakeLists.txt": "add_executable(fx_tool main.cpp)\n"
        "target_link_libraries(fx_tool PRIVATE Qt6::PdfWidgets)\n",
        "src/documents/CMakeLists.txt": "add_subdirectory(tool)\n"},
     "fx_tool (src/documents/tool): links Qt6::PdfWidgets outside app/"),
    ("a library of a higher folder linked", {"src/storage/CMakeLists.txt": "target_link_libraries(fx_storage PUBLIC fx_app)\n"},
     "fx_storage (src/storage): links fx_app, a higher layer (storage < app)"),
]

# Widgets in every spelling, PrintSupport's dialogs and preview among them.
for number, spelled in enumerate(("<QLabel>", '"QWidget"', "<QtWidgets>", "<QtWidgets/qlabel.h>", "<QtCore/../QtWidgets/QLabel>",
                                  "<QPrintDialog>", "<QtPrintSupport/QPrintPreviewWidget>", "<QPageSetupDialog>",
                                  "<QtPrintSupport/qabstractprintdialog.h>", "<QtPrintSupport>")):
    BREACHES.append((f"widget header {spelled}", {f"src/documents/widget{number}.cpp": f"#include {spelled}\n"},
                     f"documents/widget{number}.cpp: reaches the widget header Qt"))


def plant(root, files):
    """Writes {path: text} under root: a tuple is a symbolic link, text for a CMakeLists.txt that
    exists already is added to it."""
    for rel, content in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(content, tuple):
            os.symlink(content[0], path)
        elif os.path.basename(rel) == "CMakeLists.txt" and os.path.exists(path):
            with open(path, "a", encoding="utf-8") as f:
                f.write(content)
        else:
            with open(path, "w", encoding="utf-8") as f:
                f.write(content)


def configure_and_check(root):
    build = os.path.join(root, "build")
    configured = subprocess.run(["cmake", "-S", root, "-B", build, "-G", "Ninja"], capture_output=True, text=True)
    if configured.returncode != 0:
        raise AssertionError(f"the fixture does not configure:\n{configured.stdout}{configured.stderr}")
    return subprocess.run([sys.executable, CHECK, build], capture_output=True, text=True)


class CheckLayers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="test-check-layers-")
        clean = os.path.join(cls.folder, "clean")
        plant(clean, CLEAN)
        cls.clean = configure_and_check(clean)
        breached = os.path.join(cls.folder, "breached")
        plant(breached, CLEAN)
        for _, files, _ in BREACHES:
            plant(breached, files)
        cls.breached = configure_and_check(breached)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_a_tree_that_keeps_its_layers_passes(self):
        self.assertEqual((self.clean.returncode, self.clean.stdout), (0, "check-layers: ok\n"), self.clean.stderr)

    def test_each_breach_is_refused(self):
        self.assertEqual(self.breached.returncode, 1, self.breached.stderr)
        lines = self.breached.stdout.splitlines()
        for name, _, expected in BREACHES:
            with self.subTest(name):
                self.assertTrue(any(line.startswith(expected) for line in lines), f"{name}: {expected!r} not in {lines}")
        # Nothing of the tree that kept its layers is blamed.
        blamed = {line.split(":", 1)[0] for line in lines if line.split(":", 1)[0].endswith((".cpp", ".h"))}
        self.assertFalse(blamed & {rel[len("src/"):] for rel in CLEAN}, lines)

    def test_an_unconfigured_folder_is_no_pass(self):
        with tempfile.TemporaryDirectory() as empty:
            done = subprocess.run([sys.executable, CHECK, empty], capture_output=True, text=True)
        self.assertEqual(done.returncode, 2)
        self.assertIn("not a configured build folder", done.stderr)


if __name__ == "__main__":
    unittest.main()
