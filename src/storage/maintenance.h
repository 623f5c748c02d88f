#pragma once

#include <functional>

#include <QString>
#include <QStringList>

class Tdm;

// Purges the hidden, validation and old (90 days) log rows, rewrites time stamps kept in the old
// "hh-mm-ss" form, empties the stored bytes of files kept 65 days or more, compacts the database
// (VACUUM, refused while a transaction is open) and reloads the invoice and declaration lists.
// `progress` receives each step's text before it runs. Every step runs even when an earlier one
// failed; a failed step is logged and its name returned.
QStringList RunDatabaseMaintenance(Tdm& dm, const std::function<void(const QString& stepText)>& progress);
// How many steps RunDatabaseMaintenance runs (and so calls `progress`).
inline constexpr int kDatabaseMaintenanceSteps = 15;
// The closing message for the failed steps RunDatabaseMaintenance returned.
QString DatabaseMaintenanceSummary(const QStringList& failed);
