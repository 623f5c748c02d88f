// The floor of the start-up benchmark: a Qt widgets window with one label, built like the program
// (same compiler, flags and build type) but linking Qt Widgets only, shown and painted once.
//   bench_hello_window
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include "firstpaint.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Hello")));
    window.resize(1024, 700);
    ExitAfterFirstPaint exit(&window);
    window.show();
    return app.exec();
}
