#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include "storage/tdm.h"
#include "support/recordingshell.h"
#include "support/testenv.h"

// A data root with the invoice lists and the report templates: the program's own templates
// (data/Rapoarte) and the test fixtures (tests/fixtures/report) copied into its "Rapoarte".
struct ReportFixture
{
    TestHome home;
    RecordingShell shell;
    Tdm dm{{}, shell, home.Root()};

    ReportFixture()
    {
        QDir().mkpath(dm.ReportsFolder);
        for (const QString& folder : {QStringLiteral(TIVRA_SOURCE_DIR "/data/Rapoarte"),
                                      QStringLiteral(TIVRA_SOURCE_DIR "/tests/fixtures/report")}) {
            const QDir dir(folder);
            for (const QString& name : dir.entryList({QStringLiteral("*.fr3")}, QDir::Files))
                QFile::copy(dir.filePath(name), dm.ReportsFolder + name);
        }
    }

    struct Invoice
    {
        int id;
        int tip; // 0 sent, 1 received
        QString numar;
        QVariant data;
        QString moneda;
        QString partener;
        double total0 = 0;
        double vftva19 = 0;
        double vtva19 = 0;
        QVariant cifcl = 40123456;
        int status = 3;
    };

    void Add(const Invoice& f)
    {
        dm.db.Execute("insert into facturi (id,tip,cif,cifcl,data_f,numar_f,moneda,partener,total0,vftva19,vtva19,"
                      "vftva9,vtva9,vftva5,vtva5,cod,status,sters,adaugat) values (:id,:tip,12345678,:cifcl,:d,:n,:m,"
                      ":p,:t0,:b19,:v19,0,0,0,0,'380',:s,0,'2024-01-01 10:00:00')",
                      {{"id", f.id},
                       {"tip", f.tip},
                       {"cifcl", f.cifcl},
                       {"d", f.data},
                       {"n", f.numar},
                       {"m", f.moneda},
                       {"p", f.partener},
                       {"t0", f.total0},
                       {"b19", f.vftva19},
                       {"v19", f.vtva19},
                       {"s", f.status}});
    }

    // Three EUR rows and nine RON rows: two pages of Fixture.fr3.
    void AddFixtureRows()
    {
        Add({1, 0, "E1", "2024-03-15", "EUR", "Alfa SRL", 100, 12.5, 2.375});
        Add({2, 0, "E2", "2024-03-16", "EUR", "Beta SA", 0, 10, 1.9});
        Add({3, 0, "E3", "15.03.2024", "EUR", "Gama SRL", 0, 7.25, 1.3775});
        Add({4, 0, "0012345", "2024-04-01", "RON", "Delta SRL", 0, 1, 0.19});
        for (int i = 2; i <= 9; ++i)
            Add({3 + i, 0, QStringLiteral("R%1").arg(i), i == 9 ? QVariant() : QVariant("2024-04-02"), "RON",
                 "Epsilon SRL", 0, double(i), 0.19 * i});
        dm.qFacturi.Refresh();
        dm.qFacturi.SetSort({{"moneda", false}, {"numar_f", false}});
    }
};
