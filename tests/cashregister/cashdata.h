/*
 * Sets up a test fixture: a temporary folder holding a SQLite file, two tables filled with fixed
 * rows, and three datasets opened on them, all children of one QObject. The constructor needs this
 * order: open the file, create the tables, insert the rows, then open the datasets over the
 * finished data.
 */
#pragma once

#include <memory>

#include <QObject>
#include <QTemporaryDir>

#include "storage/database.h"
#include "storage/dataset.h"

// A small shop's data in a real SQLite file, seen through a data module of three lists:
// qPoz (receipt lines: den, pret, cant), qFirma (the shop: nume, cui) and qGol (no rows).
struct CashData
{
    // Members are destroyed in reverse order, so the datasets go before the data module, the
    // database and the folder they depend on.
    QTemporaryDir dir;
    Database db;
    QObject dataModule;
    std::unique_ptr<Dataset> qPoz;
    std::unique_ptr<Dataset> qFirma;
    std::unique_ptr<Dataset> qGol;

    CashData()
    {
        db.Open(dir.filePath("shop.db"));
        db.ExecuteScript("create table poz (id integer primary key, den text, pret real, cant integer);"
                         "create table firma (id integer primary key, nume text, cui text);");
        // Prices and counts are kept as text here and converted to double and int when bound.
        const char* rows[][3] = {{"Paine", "2.5", "2"}, {"Lapte 'bio'", "6.99", "1"}, {"Apa", "3", "4"}};
        for (const auto& row : rows)
            db.Execute(
                "insert into poz (den, pret, cant) values (:d, :p, :c)",
                {{"d", QString::fromUtf8(row[0])}, {"p", QString(row[1]).toDouble()}, {"c", QString(row[2]).toInt()}});
        db.Execute("insert into firma (nume, cui) values ('Magazin Ana', 'RO123')");
        db.Execute("insert into firma (nume, cui) values ('Alt magazin', 'RO456')");
        qPoz = Make("qPoz", "select den, pret, cant from poz order by id");
        qFirma = Make("qFirma", "select nume, cui from firma order by id");
        // No id is negative, so this list opens with no rows.
        qGol = Make("qGol", "select den from poz where id < 0");
    }

    std::unique_ptr<Dataset> Make(const char* name, const char* sql)
    {
        DatasetDefinition definition;
        definition.selectSql = QString::fromUtf8(sql);
        auto dataset = std::make_unique<Dataset>(db, definition, &dataModule);
        dataset->setObjectName(QString::fromUtf8(name));
        dataset->Open();
        return dataset;
    }
};
