#pragma once

#include <functional>

#include <QString>
#include <QStringList>

class Tdm;

// Purges old log rows and stored bytes, then checks, re-indexes and compacts the database.
// `progress` receives each step's text before it runs. Every step runs even when an earlier one
// failed; a failed step is logged and its name returned.
QStringList RunDatabaseMaintenance(Tdm& dm, const std::function<void(const QString& stepText)>& progress);
