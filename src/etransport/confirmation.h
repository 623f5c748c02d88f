#pragma once

#include <QByteArray>
#include <QString>

struct MainContext;
class Dataset;

// Confirmation types of a transport notification.
inline const QString kConfirmed = QStringLiteral("10");
inline const QString kPartlyConfirmed = QStringLiteral("20");
inline const QString kRefused = QStringLiteral("30");

// The confirmation of a transport notification as the system writes it: four lines, each ended
// by CR LF, no byte-order mark. The namespaces are those of version 2 when `version` is exactly
// "2", else those of version 1; the three values are XML-escaped.
QByteArray ConfirmationXml(const QString& cif, const QString& uit, const QString& type, const QString& version);

// Confirms the uploaded notification with this UIT and tax code (the first in the notification
// list's order, compared without regard to case), which becomes the list's current row: builds
// the confirmation file, or reuses the one stored for the same type, and uploads it. Only the kind
// "Notificare_eTransport" is acted on (any other gives "ok"). `type` and `version` must be
// decimal digits. Returns "ok", the "err:..." text when no notification matches, or the texts of
// the upload. Neither takes nor ends the busy state.
QString SendTransportConfirmation(MainContext& main, const QString& uit, const QString& cif, const QString& type,
                                  const QString& kind, const QString& version);

// Uploads the file as the confirmation of the current row of `list` (the notification list) and
// records the answer in its confirmation columns.
QString UploadConfirmationFile(MainContext& main, const QString& path, Dataset& list);

// Asks for the state of the confirmation uploaded with `index` and records it on the current row of
// `list` (the notification list), advancing its daily counter `status_confirmare_checks`. A refusal
// about the caller (the daily limit, no rights) leaves the state as it was and counts the check.
QString CheckConfirmationStatus(MainContext& main, const QString& index, Dataset& list);
