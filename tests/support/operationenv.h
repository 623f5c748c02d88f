#pragma once

#include <QStringList>

#include "anaf/maincontext.h"
#include "storage/tdm.h"
#include "support/recordingshell.h"
#include "support/testenv.h"

// What a test of an operation works on: a temporary data root, a data module over it whose window
// is a recording shell (or a test's own kind of it), and the main context around both. `args` are
// the program's arguments ({"test"} for the authority's test environment). Used as a member, or
// as a second base of a test fixture.
template <typename ShellType = RecordingShell> class BasicOperationEnv
{
public:
    explicit BasicOperationEnv(const QStringList& args = {}) : dm(args, shell, home.Root()) { main.dm = &dm; }
    BasicOperationEnv(const BasicOperationEnv&) = delete;
    BasicOperationEnv& operator=(const BasicOperationEnv&) = delete;

    TestHome home;
    ShellType shell;
    Tdm dm;
    MainContext main;
};

using OperationEnv = BasicOperationEnv<>;
