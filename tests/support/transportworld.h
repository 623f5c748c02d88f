#pragma once

#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "anaf/authoritysession.h"
#include "anaf/certstorage.h"
#include "anaf/maincontext.h"
#include "anaf/oauth2.h"
#include "common/clock.h"
#include "emulator/emulator.h"
#include "emulator/etransport_routes.h"
#include "storage/config.h"
#include "storage/tdm.h"
#include "support/recordingshell.h"
#include "support/testenv.h"
#include "support/transportfixture.h"

// The world of an e-Transport operation test: the emulated authority with its e-Transport
// service, a data root with one company (12345678 "Firma Mea") and a bearer token, a recording
// shell and the main window's context.
class TransportWorld
{
public:
    TransportWorld()
    {
        dm = std::make_unique<Tdm>(QStringList{"test"}, shell, home.Root());
        dm->db.Execute("insert into cifuri (cif,nume) values (12345678,'Firma Mea')");
        service.AddCompany("12345678");
        UseBearer("T1");
        storage.Tag = -1;
        main.dm = dm.get();
    }
    ~TransportWorld() { Clock::ResetForTesting(); }

    void UseBearer(const QString& token)
    {
        dm->AccessToken = token;
        SetSecureConfigValue(*dm, OAuth2Keys::AccessToken, token);
    }

    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = home.Path("in/" + name);
        TestHome::WriteFile(path, bytes);
        return path;
    }

    // The company's e-Transport folder of that kind ("Raspuns", "Transmise").
    QString Folder(const QString& kind) const { return home.Path("data/eTransport/" + kind + "/12345678_Firma_Mea"); }
    QStringList ReplyFiles() const { return QDir(Folder("Raspuns")).entryList(QDir::Files, QDir::Name); }

    QVariant Column(qint64 id, const QString& column)
    {
        return dm->db.Scalar("select " + column + " from avize where id=:id", {{"id", id}});
    }

    AuthorityEmulator emulator;
    TransportService service{emulator};
    TestHome home;
    RecordingShell shell;
    std::unique_ptr<Tdm> dm;
    MainContext main;
    // The window's certificate storage, kept in the authority session.
    CertStorage& storage = main.Authority().certStorage;
};
