#pragma once

// The common ground of the tests of the road to the authority (upload, status, message list,
// archives): a temporary data root with its database in the "test" environment, a recording shell,
// the authority emulator with its stateful e-Factura service, and bearer or token credentials.

#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "anaf/authoritysession.h"
#include "anaf/certstorage.h"
#include "anaf/maincontext.h"
#include "anaf/oauth2.h"
#include "common/clock.h"
#include "efactura/importsent.h"
#include "emulator/efactura.h"
#include "emulator/emulator.h"
#include "emulator/softhsm.h"
#include "storage/config.h"
#include "storage/filestore.h"
#include "storage/tdm.h"
#include "support/recordingshell.h"
#include "support/testenv.h"
#include "support/ublfixture.h"

namespace road {

inline const QString kApi = QString::fromLatin1(AuthorityEmulator::kApiHost);
inline const QString kWs = QString::fromLatin1(AuthorityEmulator::kWsHost);
inline const QString kSupplier = QStringLiteral("12345678");
inline const QString kCustomer = QStringLiteral("87654321");
inline const QString kDownloadPath = QStringLiteral("/FCTEL/rest/descarcare");

// The route as the emulator sees it: the environment segment first.
inline QString P(const QString& servicePath)
{
    return QStringLiteral("/test") + servicePath;
}

// A sent invoice of type `typeCode` (380 unless given).
inline QByteArray Invoice(const QString& number, const QString& typeCode = QStringLiteral("380"))
{
    QByteArray xml = InvoiceXml(number);
    xml.replace("<cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>",
                "<cbc:InvoiceTypeCode>" + typeCode.toUtf8() + "</cbc:InvoiceTypeCode>");
    return xml;
}

class RoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dm = std::make_unique<Tdm>(QStringList{QStringLiteral("test")}, shell, home.Root());
        main.dm = dm.get();
        dm->db.Execute(
            QStringLiteral("insert into cifuri (cif,nume) values (12345678,'Furnizor'),(87654321,'Client')"));
        dm->qCifuri.Refresh();
    }
    void TearDown() override
    {
        storage.Close();
        Clock::ResetForTesting();
    }

    // Bearer credentials the service accepts; the stored expiration is far away.
    void UseBearer(const QString& token = QStringLiteral("T1"))
    {
        service.AddBearer(token);
        dm->AccessToken = token;
        SetSecureConfigValue(*dm, OAuth2Keys::AccessToken, token);
        SetSecureConfigValue(*dm, OAuth2Keys::TokenType, QStringLiteral("Bearer"));
        SetSecureConfigValue(*dm, OAuth2Keys::Expiration, Clock::Now().addDays(60).toString(kOAuth2ExpirationFormat));
    }

    // A SoftHSM token with client certificate A, selected; false when SoftHSM is missing.
    bool UseToken(int auth = 0)
    {
        if (!SoftHsmToken::Available())
            return false;
        hsm = std::make_unique<SoftHsmToken>(false);
        hsm->AddToken(QStringLiteral("tivra-a"));
        hsm->AddClientCertificate(QStringLiteral("tivra-a"), 'a', QStringLiteral("01"));
        dm->AccessToken.clear();
        dm->db.Execute(QStringLiteral("insert into token (id,nume,librarie,pin,auth) values (3,'t',:lib,:pin,:auth)"),
                       {{QStringLiteral("lib"), QString::fromLatin1(SoftHsmToken::kModule)},
                        {QStringLiteral("pin"), dm->Secrets().Encrypt(QString::fromLatin1(SoftHsmToken::kPin))},
                        {QStringLiteral("auth"), auth}});
        SetConfigValue(*dm, QStringLiteral("pkcs11id"), QStringLiteral("3"));
        return true;
    }

    // Imports an invoice file as a sent row (status 1) and makes it current; returns its id.
    qint64 AddSent(const QString& name, const QByteArray& xml)
    {
        const QString path = home.Path(QStringLiteral("in/") + name);
        TestHome::WriteFile(path, xml);
        EXPECT_TRUE(ImportSentInvoice(*dm, path)) << dm->LastError.toStdString();
        const qint64 id =
            dm->db.Scalar(QStringLiteral("select max(id) from facturi where tip=0 and sters=0")).toLongLong();
        EXPECT_TRUE(dm->qFacturi.LocateId(id));
        return id;
    }

    // A sent row already uploaded, in `status`, with the upload index and checks counter given.
    qint64 AddUploaded(const QString& index, int status, qint64 checks = 0, const QString& cif = kSupplier)
    {
        const qint64 id = dm->db.Scalar(QStringLiteral("select coalesce(max(id),0)+1 from facturi")).toLongLong();
        dm->db.Execute(QStringLiteral("insert into facturi (id,tip,cif,idincarcare,status,status_checks,sters,"
                                      "data_f,numar_f) values (:id,0,:cif,:idx,:st,:ch,0,'2024-01-05',:nr)"),
                       {{QStringLiteral("id"), id},
                        {QStringLiteral("cif"), cif},
                        {QStringLiteral("idx"), index},
                        {QStringLiteral("st"), status},
                        {QStringLiteral("ch"), checks},
                        {QStringLiteral("nr"), QStringLiteral("F%1").arg(id)}});
        dm->qFacturi.Refresh();
        EXPECT_TRUE(dm->qFacturi.LocateId(id));
        return id;
    }

    // An invoice row as the authority's list knows it: sent (tip 0, from kSupplier) or received
    // (tip 1, to kCustomer), with its upload index, download id and stored file.
    struct ListedRow
    {
        int tip = 0;
        int status = 0;
        QString index{};
        QVariant idAnaf{};
        QVariant fileId{};
        QString uploaded = QStringLiteral("2026-12-01 10:00:00");
        QVariant date = QStringLiteral("2026-11-30");
        QVariant number{};
        QVariant details{};
        QVariant state{};
    };
    // Adds the row and refreshes both lists; returns its id.
    qint64 AddListed(const ListedRow& row)
    {
        const qint64 id = dm->db.Scalar(QStringLiteral("select coalesce(max(id),0)+1 from facturi")).toLongLong();
        dm->db.Execute(
            QStringLiteral("insert into facturi (id,tip,cif,cifcl,idincarcare,id_anaf,status,idfisier,incarcat,data_f,"
                           "numar_f,sters,cod,partener,moneda,vftva19,vtva19,detalii,stare) values (:id,:tip,:cif,"
                           ":cifcl,:idx,:anaf,:st,:f,:inc,:df,:nr,0,'380','P','RON',100,19,:det,:stare)"),
            {{QStringLiteral("id"), id},
             {QStringLiteral("tip"), row.tip},
             {QStringLiteral("cif"), row.tip == 0 ? QVariant(kSupplier) : QVariant()},
             {QStringLiteral("cifcl"), row.tip == 1 ? QVariant(kCustomer) : QVariant()},
             {QStringLiteral("idx"), row.index},
             {QStringLiteral("anaf"), row.idAnaf},
             {QStringLiteral("st"), row.status},
             {QStringLiteral("f"), row.fileId},
             {QStringLiteral("inc"), row.uploaded},
             {QStringLiteral("df"), row.date},
             {QStringLiteral("nr"), row.number},
             {QStringLiteral("det"), row.details},
             {QStringLiteral("stare"), row.state}});
        dm->qFacturi.Refresh();
        dm->qFactPrimite.Refresh();
        return id;
    }
    // An XML file at `relative` below the data root, kept in the file store; returns its fisiere id.
    qint64 Stored(const QString& relative, const QByteArray& xml)
    {
        const QString path = home.Path(relative);
        TestHome::WriteFile(path, xml);
        return StoreFile(*dm, path);
    }

    SqlRow Row(qint64 id)
    {
        const auto rows =
            dm->db.Select(QStringLiteral("select * from facturi where id=:id"), {{QStringLiteral("id"), id}});
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? SqlRow() : rows.front();
    }
    QString Field(qint64 id, const QString& column)
    {
        const QVariant v = Row(id).Value(column);
        return v.isNull() ? QStringLiteral("<null>") : v.toString();
    }
    QStringList LogRows(const QString& category)
    {
        QStringList rows;
        for (const SqlRow& row : dm->db.Select(QStringLiteral("select tip from log where acces=:a order by rowid"),
                                               {{QStringLiteral("a"), category}}))
            rows << row.values[0].toString();
        return rows;
    }
    // Files of a company folder kind ("Raspuns", "Transmise", ...), names only, sorted.
    QStringList FilesIn(const QString& kind, const QString& company = QStringLiteral("12345678_Furnizor"))
    {
        return QDir(dm->EFacturaFolder + QLatin1Char('/') + kind + QLatin1Char('/') + company)
            .entryList(QDir::Files, QDir::Name);
    }
    QString CompanyPath(const QString& kind, const QString& company = QStringLiteral("12345678_Furnizor"))
    {
        return dm->EFacturaFolder + QLatin1Char('/') + kind + QLatin1Char('/') + company;
    }
    std::vector<EmulatorRequest> Requests(const QString& path)
    {
        std::vector<EmulatorRequest> found;
        for (const EmulatorRequest& r : emulator.Journal())
            if (r.path.endsWith(path))
                found.push_back(r);
        return found;
    }

    AuthorityEmulator emulator;
    EfacturaService service{emulator};
    std::unique_ptr<SoftHsmToken> hsm;
    TestHome home;
    RecordingShell shell;
    std::unique_ptr<Tdm> dm;
    MainContext main;
    CertStorage& storage = main.Authority().certStorage;
    // The status timer as the window sees it.
    QStringList& timerEvents = shell.timerEvents;
};

} // namespace road
