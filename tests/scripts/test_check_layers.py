#!/usr/bin/env python3
"""The layer check fails on each kind of breach it exists for, and passes the project's own tree."""
import importlib.util
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
module_def = importlib.util.spec_from_file_location("check_layers", os.path.join(ROOT, "scripts", "check-layers.py"))
check_layers = importlib.util.module_from_spec(module_def)
module_def.loader.exec_module(check_layers)


def tree(files):
    """A throw-away src/ holding the given {path: text} files."""
    folder = tempfile.TemporaryDirectory()
    for rel, text in files.items():
        path = os.path.join(folder.name, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return folder


CLEAN = {
    "common/define.h": "#pragma once\n#include <QString>\n",
    "storage/tdm.h": '#pragma once\n#include "common/define.h"\n',
    "storage/tdm.cpp": '#include "storage/tdm.h"\n#include "storage/log.h"\n',
    "storage/log.h": '#pragma once\n#include "common/define.h"\n',
    "efactura/upload.cpp": '#include "storage/tdm.h"\n#include <QtGui/QPainter>\n#include <QPageLayout>\n',
    "etransport/upload.cpp": '#include "efactura/upload.h"\n',
    "efactura/upload.h": "#pragma once\n",
    "app/tfmain.cpp": '#include "efactura/upload.h"\n#include <QWidget>\n#include "sub/local.h"\n',
    "app/sub/local.h": "#pragma once\n",
    "documents/print.cpp": "#include <QPrinter>\n#include <QPrinterInfo>\n#include <QtPrintSupport/QPrinter>\n"
    '#include "./print.h"\n#include "../common/define.h"\n',
    "documents/print.h": "#pragma once\n",
    "documents/CMakeLists.txt": "# no Qt6::Widgets here\ntivra_add_library(tivra_documents LIBS Qt6::PrintSupport)\n",
    "app/CMakeLists.txt": "tivra_add_library(tivra_app LIBS Qt6::Widgets)\n",
    "app/viewer/CMakeLists.txt": "target_link_libraries(viewer PRIVATE Qt6::Widgets Qt6::PdfWidgets)\n",
}


class CheckLayers(unittest.TestCase):
    def breaches(self, changes):
        files = dict(CLEAN)
        files.update(changes)
        with tree(files) as src:
            return check_layers.check(src)

    def test_a_clean_tree_passes(self):
        self.assertEqual(self.breaches({}), [])

    def test_each_breach_is_named(self):
        cases = [
            ("upward include", {"storage/log.cpp": '#include "efactura/upload.h"\n'}, "a higher layer"),
            ("upward include from a header", {"common/define.h": '#include "app/sub/local.h"\n'}, "a higher layer"),
            ("two files include each other", {"storage/log.cpp": '#include "storage/tdm.h"\n'}, "storage/log <-> storage/tdm"),
            ("a circle of three", {"storage/a.h": '#include "storage/b.h"\n', "storage/b.h": '#include "storage/c.h"\n',
                                   "storage/c.cpp": '#include "storage/a.h"\n', "storage/c.h": ""}, "files include one another"),
            ("sibling folders both ways", {"efactura/x.cpp": '#include "etransport/y.h"\n', "etransport/y.h": ""},
             "folders use one another"),
            ("a widget below app", {"platform/alert.h": "#include <QLabel>\n"}, "widget header <QLabel>"),
            ("a widget by module path", {"documents/bar.cpp": "#include <QtWidgets/QProgressBar>\n"}, "widget header"),
            ("a folder without a rank", {"extra/x.cpp": "\n"}, "has no rank"),
            ("Widgets linked below app", {"platform/CMakeLists.txt": "tivra_add_library(p LIBS Qt6::Core\n  Qt6::Widgets)\n"},
             "platform/CMakeLists.txt: links Qt6::Widgets below app/"),
            ("a widget module of a program below app", {"efactura/viewer/CMakeLists.txt": "link(v Qt6::PdfWidgets)\n"},
             "links Qt6::PdfWidgets"),
            ("the whole widget module", {"documents/all.cpp": "#include <QtWidgets>\n"}, "widget header <QtWidgets>"),
            ("a table widget", {"documents/t.cpp": "#include <QTableWidget>\n"}, "<QTableWidget>"),
            ("a delegate", {"storage/d.h": "#include <QStyledItemDelegate>\n"}, "<QStyledItemDelegate>"),
            ("a number box", {"efactura/n.cpp": "#include <QDoubleSpinBox>\n"}, "<QDoubleSpinBox>"),
            ("a stacked widget", {"update/s.cpp": "#include <QStackedWidget>\n"}, "<QStackedWidget>"),
            ("a widget in quotes", {"platform/q.cpp": '#include "QWidget"\n'}, 'widget header "QWidget"'),
            ("a lower-case widget header", {"tools/l.cpp": "#include <QtWidgets/qlabel.h>\n"}, "<QtWidgets/qlabel.h>"),
            ("a .cc file", {"documents/extra.cc": "#include <QLabel>\n"}, "documents/extra.cc: widget header"),
            ("a .hpp file", {"storage/extra.hpp": "#include <QMenu>\n"}, "storage/extra.hpp: widget header"),
            ("an upward include from a .hpp", {"common/x.hpp": '#include "app/sub/local.h"\n'}, "a higher layer"),
            ("Qt::Widgets linked below app", {"tools/CMakeLists.txt": "target_link_libraries(t Qt::Widgets)\n"},
             "links Qt::Widgets below app/"),
            ("a versioned widget module", {"update/CMakeLists.txt": "link(u Qt${QT_VERSION_MAJOR}::Widgets)\n"},
             "links Qt${QT_VERSION_MAJOR}::Widgets"),
            # An include is ranked by the file it names, its ".." steps taken.
            ("up and over from the root", {"storage/g.cpp": '#include "storage/../app/sub/local.h"\n'},
             "storage/g.cpp: includes app/sub/local.h, a higher layer (storage < app)"),
            ("up and over in brackets", {"common/g.cpp": "#include <efactura/../app/sub/local.h>\n"},
             "common/g.cpp: includes app/sub/local.h, a higher layer"),
            ("up from beside the file", {"storage/r.cpp": '#include "../efactura/upload.h"\n'},
             "storage/r.cpp: includes efactura/upload.h, a higher layer"),
            ("a widget by a path that climbs", {"documents/c.cpp": "#include <QtCore/../QtWidgets/QLabel>\n"},
             "widget header <QtCore/../QtWidgets/QLabel>"),
        ]
        # PrintSupport's widgets, whatever the spelling; its printer classes stay allowed (above).
        for spelled in ("<QPrintDialog>", '"QPrintDialog"', "<QPrintPreviewWidget>", "<QtPrintSupport/QPrintDialog>",
                        "<QtPrintSupport/qprintpreviewwidget.h>", "<qprintdialog.h>", "<QPageSetupDialog>",
                        "<QPrintPreviewDialog>", "<QAbstractPrintDialog>", "<QtPrintSupport>",
                        "<QtPrintSupport/QtPrintSupport>"):
            cases.append((f"PrintSupport's {spelled}", {"documents/p.cpp": f"#include {spelled}\n"},
                          f"documents/p.cpp: widget header {spelled} below app/"))
        for name, changes, expected in cases:
            with self.subTest(name):
                found = self.breaches(changes)
                self.assertTrue(any(expected in line for line in found), f"{name}: {found}")

    def test_widget_headers_come_from_the_installed_folder(self):
        with tempfile.TemporaryDirectory() as include:
            os.makedirs(os.path.join(include, "QtWidgets"))
            for name in ("QFancyPanel", "qfancypanel.h"):
                open(os.path.join(include, "QtWidgets", name), "w").close()
            widgets = check_layers.widget_headers([include])
        self.assertIn("QFancyPanel", widgets)
        files = dict(CLEAN)
        files["platform/p.cpp"] = "#include <QFancyPanel>\n#include <QPainter>\n#include <QPrinter>\n"
        with tree(files) as src:
            found = check_layers.check(src, widgets)
        self.assertEqual(found, ["platform/p.cpp: widget header <QFancyPanel> below app/"])
        # The real installed folder, when there is one, holds the usual widgets and no painting class.
        installed = check_layers.widget_headers()
        self.assertTrue({"QWidget", "QLabel", "QtWidgets"} <= installed)
        self.assertTrue({"QPrintDialog", "QPrintPreviewWidget", "QtPrintSupport/QPageSetupDialog"} <= installed)
        self.assertFalse({"QPainter", "QImage", "QPrinter", "QPrinterInfo", "QtPrintSupport/QPrinter"} & installed)

    def test_print_widgets_are_those_that_bring_a_widget_in(self):
        # As Qt installs them: every header includes the widget module's settings; a dialog
        # reaches a widget through the header of its base class.
        headers = {
            "qtprintsupportglobal.h": "#include <QtWidgets/qtwidgetsglobal.h>\n",
            "qfancyprinter.h": "#include <QtPrintSupport/qtprintsupportglobal.h>\n#include <QtGui/qpagedpaintdevice.h>\n",
            "QFancyPrinter": '#include "qfancyprinter.h"\n',
            "qfancybasedialog.h": "#include <QtPrintSupport/qtprintsupportglobal.h>\n#include <QtWidgets/qdialog.h>\n",
            "qfancyprintdialog.h": "#include <QtPrintSupport/qfancybasedialog.h>\n",
            "QFancyPrintDialog": '#include "qfancyprintdialog.h"\n',
        }
        with tempfile.TemporaryDirectory() as include:
            os.makedirs(os.path.join(include, "QtPrintSupport"))
            for name, text in headers.items():
                with open(os.path.join(include, "QtPrintSupport", name), "w", encoding="utf-8") as f:
                    f.write(text)
            widgets = check_layers.widget_headers([include])
        self.assertTrue({"QFancyPrintDialog", "qfancyprintdialog.h", "QtPrintSupport/QFancyPrintDialog"} <= widgets)
        self.assertFalse({"QFancyPrinter", "qfancyprinter.h", "qtprintsupportglobal.h"} & widgets)

    def test_the_project_tree_keeps_its_layers(self):
        self.assertEqual(check_layers.check(os.path.join(ROOT, "src")), [])


if __name__ == "__main__":
    unittest.main()
