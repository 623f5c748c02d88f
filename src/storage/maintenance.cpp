/*
 * Runs a fixed sequence of database maintenance steps in order: it purges log rows, rewrites
 * dashed time stamps, empties the content of old stored files, vacuums, then reads three lists
 * again. A step that throws a std::exception is logged under "Eroare" and named in the returned
 * list, and the steps after it still run; DatabaseMaintenanceSummary turns that list into the
 * closing message.
 */
#include "storage/maintenance.h"

#include <vector>

#include "common/clock.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {
// Rewrites time stamps stored with dashes in the time part ("2023-05-01 10-20-30") in the
// normal form; values already normal are not touched.
QString NormaliseDates(const QString& table, const QString& column)
{
    // Position 14 is the separator after the hour: for "2023-05-01 10-20-30" it is '-', so the
    // value is rebuilt from pieces 1-10, 12-13, 15-16 and 18-19 as "2023-05-01 10:20:30", whose
    // position 14 is ':' and which is never matched again.
    return QStringLiteral("update %1 set %2=datetime(substr(%2,1,10)||' '||substr(%2,12,2)||':'||substr(%2,15,2)||':'||"
                          "substr(%2,18,2)) where substr(%2,14,1)='-'")
        .arg(table, column);
}

// The local date `days` ago as the number YYYYMMDD, the form the purge conditions compare.
qint64 DayNumber(int days)
{
    const QDate date = Clock::Today().addDays(-days);
    // For 7 March 2024 this gives 2024*10000 + 3*100 + 7 = 20240307, so a later day always gives a
    // larger number.
    return qint64(date.year()) * 10000 + date.month() * 100 + date.day();
}

struct Step
{
    QString text;
    std::function<void(Tdm&)> run;
};

std::function<void(Tdm&)> Sql(const QString& sql, const SqlParams& params = {})
{
    return [sql, params](Tdm& dm) { dm.db.Execute(sql, params); };
}
} // namespace

QStringList RunDatabaseMaintenance(Tdm& dm, const std::function<void(const QString& stepText)>& progress)
{
    // Both day limits are taken once, as this list is built, and both purges use <=, so rows from
    // exactly 90 (or 65) days ago go too; the deletes and the emptied file contents come before
    // VACUUM so that it can give their pages back, and the lists are refreshed last to read the
    // result.
    const std::vector<Step> steps = {
        {QStringLiteral("Golesc log."), Sql(QStringLiteral("delete from log where sters=1"))},
        {QStringLiteral("Golesc log.."), Sql(QStringLiteral("delete from log where instr(tip,'Validez factura')>0"))},
        {QStringLiteral("Golesc log..."),
         Sql(QStringLiteral(
                 "delete from log where substr(data,1,4)*10000+substr(data,6,2)*100+substr(data,9,2)<=:limit"),
             {{QStringLiteral("limit"), DayNumber(90)}})},
        {QStringLiteral("Actualizez data log."), Sql(NormaliseDates(QStringLiteral("log"), QStringLiteral("data")))},
        {QStringLiteral("Actualizez data fisiere."),
         Sql(NormaliseDates(QStringLiteral("fisiere"), QStringLiteral("incarcat")))},
        {QStringLiteral("Actualizez data facturi."),
         Sql(NormaliseDates(QStringLiteral("facturi"), QStringLiteral("adaugat")))},
        {QStringLiteral("Actualizez data facturi.."),
         Sql(NormaliseDates(QStringLiteral("facturi"), QStringLiteral("incarcat")))},
        {QStringLiteral("Actualizez data facturi..."),
         Sql(NormaliseDates(QStringLiteral("cifuri"), QStringLiteral("adaugat")))},
        {QStringLiteral("Actualizez data avize."),
         Sql(NormaliseDates(QStringLiteral("avize"), QStringLiteral("adaugat")))},
        {QStringLiteral("Actualizez data avize.."),
         Sql(NormaliseDates(QStringLiteral("avize"), QStringLiteral("incarcat")))},
        {QStringLiteral("Golesc fisiere vechi."),
         Sql(QStringLiteral("update fisiere set fisier=null where fisier is not null and "
                            "substr(incarcat,1,4)*10000+substr(incarcat,6,2)*100+substr(incarcat,9,2)<=:limit"),
             {{QStringLiteral("limit"), DayNumber(65)}})},
        {QStringLiteral("Curatare."),
         [](Tdm& dm) {
             // VACUUM inside an open transaction or savepoint would fail (or, worse, commit a
             // caller's half-done work): refuse instead.
             if (dm.db.TransactionDepth() > 0)
                 throw DbError(QStringLiteral("cannot VACUUM while a transaction is open"));
             dm.db.Execute(QStringLiteral("VACUUM;"));
         }},
        {QStringLiteral("Curatare.."), [](Tdm& dm) { dm.qFactPrimite.Refresh(); }},
        {QStringLiteral("Curatare..."), [](Tdm& dm) { dm.qFacturi.Refresh(); }},
        {QStringLiteral("Curatare."), [](Tdm& dm) { dm.qAvize.Refresh(); }},
    };

    QStringList failed;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        // The progress callback is optional; it sees each step's text before the step runs.
        if (progress)
            progress(step.text);
        try {
            step.run(dm);
        } catch (const std::exception& e) {
            // The 1-based step number keeps names apart where texts repeat, as the two "Curatare."
            // steps do.
            const QString name = QStringLiteral("%1 (%2)").arg(i + 1).arg(step.text);
            WriteLog(dm, LogCategory::Error,
                     QStringLiteral("Mentenanta: pasul %1 a esuat: %2").arg(name, QString::fromStdString(e.what())));
            failed << name;
        }
    }
    // An empty list tells DatabaseMaintenanceSummary that every step succeeded.
    return failed;
}

QString DatabaseMaintenanceSummary(const QStringList& failed)
{
    if (failed.isEmpty())
        return QStringLiteral("Mentenanta incheiata!");
    return QStringLiteral("Mentenanta incheiata cu erori!\nPasi esuati: ") + failed.join(QStringLiteral(", "));
}
