#pragma once

#include <functional>
#include <vector>

#include <QString>

#include "documents/report/reportexpr.h"

class Dataset;

// A report dataset: the name templates use for one of the program's lists, its Tag (1 while
// bound) and the list it reads. Rows are read by position in the list's current order and
// filter; the list's current row is never moved.
struct ReportBridge
{
    QString name;
    int tag = 0;
    Dataset* source = nullptr;
};

// The host's answer to a declared function; an error text in `error` makes the build report it.
using ReportUserFunction =
    std::function<ReportValue(const QString& name, const std::vector<ReportValue>& args, QString* error)>;
