#include "tokenaccess.h"

#include <QFileInfo>
#include <QUrl>

#include "anaf/authoritysession.h"
#include "anaf/maincontext.h"
#include "common/clock.h"
#include "common/resulttext.h"
#include "common/shell.h"
#include "storage/config.h"
#include "storage/configkeys.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {

// Overwrites a secret before its memory is given back.
void Wipe(QString& text)
{
    text.fill(QLatin1Char('\0'));
    text.clear();
}
void Wipe(QByteArray& bytes)
{
    bytes.fill('\0');
    bytes.clear();
}

QString SelectedTokenId(Tdm& dm)
{
    return ReadConfig(dm, ConfigKeys::SelectedToken).trimmed();
}

// The token row's PIN, read by id (whatever row the settings tab has in hand); "" on any error.
QString ReadTokenPin(Tdm& dm)
{
    try {
        const auto rows = dm.db.Select(QStringLiteral("select pin from token where id=:id"),
                                       {{QStringLiteral("id"), SelectedTokenId(dm)}});
        if (rows.empty())
            return {};
        return dm.Secrets().Decrypt(rows.front().Value(QStringLiteral("pin")).toString());
    } catch (...) {
        return {};
    }
}

// Stores the PIN (possibly empty) into the token row; errors are ignored.
void StoreTokenPin(Tdm& dm, const QString& pin)
{
    try {
        dm.db.Execute(QStringLiteral("update token set pin=:pin where id=:id"),
                      {{QStringLiteral("pin"), pin.isEmpty() ? QString() : dm.Secrets().Encrypt(pin)},
                       {QStringLiteral("id"), SelectedTokenId(dm)}});
        Dataset& tokens = dm.qToken;
        if (tokens.GetState() == Dataset::State::Browse)
            tokens.Refresh();
        else if (tokens.GetState() == Dataset::State::Edit &&
                 tokens.AsString(QStringLiteral("id")) == SelectedTokenId(dm))
            // The settings tab holds the row in edit: its later save must not bring the old PIN back.
            tokens.SetField(QStringLiteral("pin"), pin);
    } catch (...) {
    }
}

// The reopen key: the library and the token's serial number. It never holds the PIN.
QString ReopenKey(const QString& library, const QString& serial)
{
    return QStringLiteral("pkcs11:///%1?serial=%2&readonly=1")
        .arg(library, QString::fromLatin1(QUrl::toPercentEncoding(serial)));
}

bool ParseReopenKey(const QString& key, QString& library, QString& serial)
{
    static const QString prefix = QStringLiteral("pkcs11:///");
    const int query = key.lastIndexOf(QStringLiteral("?serial="));
    if (!key.startsWith(prefix) || query < 0)
        return false;
    library = key.mid(prefix.size(), query - prefix.size());
    QString rest = key.mid(query + 8);
    rest.truncate(rest.indexOf(QLatin1Char('&')) >= 0 ? rest.indexOf(QLatin1Char('&')) : rest.size());
    serial = QUrl::fromPercentEncoding(rest.toLatin1());
    return true;
}

// The last certificate valid today that has its private key on the token wins.
void ChooseCertificate(CertStorage& storage)
{
    storage.Tag = -1;
    for (int i = 0; i < storage.CertCount(); ++i) {
        if (storage.CertHasKey(i) && IsCertificateValidToday(storage.CertValidFrom(i), storage.CertValidTo(i)))
            storage.Tag = i;
    }
}

// Login and certificate choice with a PIN in hand; failures as the "Error opening slot" case.
void OpenSlot(MainContext& main, const QString& library, const QString& serial, QString& pin, ResultText& result)
{
    CertStorage& storage = main.Authority().certStorage;
    QByteArray pinBytes = pin.toUtf8();
    try {
        storage.Close();
        storage.OpenToken(library, serial, pinBytes);
        Wipe(pinBytes);
        ChooseCertificate(storage);
        if (storage.Tag < 0)
            result.Add(kNoValidCertificateText);
    } catch (const CertStorageError& error) {
        Wipe(pinBytes);
        result.Add(QStringLiteral("Error opening slot: ") + error.Message());
        storage.Close();
        storage.Tag = -1;
        Wipe(pin);
        main.Authority().tokenUri.clear();
        StoreTokenPin(main.Dm(), QString());
    }
}

void NoPin(MainContext& main, QString& pin, ResultText& result)
{
    CertStorage& storage = main.Authority().certStorage;
    storage.Close();
    storage.Tag = -1;
    result.Add(QStringLiteral("PIN-ul nu a fost introdus"));
    Wipe(pin);
    main.Authority().tokenUri.clear();
    StoreTokenPin(main.Dm(), QString());
}

void AskAndStorePin(MainContext& main, QString& pin)
{
    AskTokenPin(main, QStringLiteral("PIN"), QStringLiteral("Introduceti PIN-ul:"), pin);
    StoreTokenPin(main.Dm(), pin);
}

QDateTime ValidityBound(const QString& text)
{
    bool yearOk = false;
    bool monthOk = false;
    bool dayOk = false;
    const int year = text.mid(0, 4).toInt(&yearOk);
    const int month = text.mid(5, 2).toInt(&monthOk);
    const int day = text.mid(8, 2).toInt(&dayOk);
    const QDate date(year, month, day);
    if (yearOk && monthOk && dayOk && date.isValid())
        return QDateTime(date, QTime(0, 0));
    return Clock::Now().addDays(-10).addYears(1);
}

} // namespace

bool HasTokenRows(Tdm& dm)
{
    return dm.db.Scalar(QStringLiteral("select count(*) from token")).toLongLong() > 0;
}

QString WithCredentialsHint(const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (text.contains(kCredentialsHint) ||
        (!lines.contains(kNoTokenAddedText) && !lines.contains(kNoTokenSelectedText)))
        return text;
    return text + QLatin1Char('\n') + kCredentialsHint;
}

bool HasCredentials(Tdm& dm)
{
    if (!dm.AccessToken.trimmed().isEmpty())
        return true;
    const TokenRow token = SelectedTokenRow(dm);
    return token.found && !token.library.trimmed().isEmpty();
}

TokenRow SelectedTokenRow(Tdm& dm)
{
    TokenRow row;
    const auto rows = dm.db.Select(QStringLiteral("select id, librarie, auth from token where id=:id"),
                                   {{QStringLiteral("id"), SelectedTokenId(dm)}});
    if (rows.empty())
        return row;
    row.found = true;
    row.id = rows.front().Value(QStringLiteral("id")).toLongLong();
    row.library = rows.front().Value(QStringLiteral("librarie")).toString();
    row.auth = rows.front().Value(QStringLiteral("auth")).toInt();
    return row;
}

bool IsCertificateValidToday(const QString& validFrom, const QString& validTo)
{
    const QDateTime now = Clock::Now();
    return now >= ValidityBound(validFrom) && now <= ValidityBound(validTo);
}

bool AskTokenPin(MainContext& main, const QString& caption, const QString& prompt, QString& pin)
{
    std::optional<QString> answer = main.Ui().AskPin(caption, prompt);
    if (!answer)
        return false;
    pin = *answer;
    Wipe(*answer);
    return true;
}

void CloseCertStorage(MainContext& main)
{
    CertStorage& storage = main.Authority().certStorage;
    if (storage.Opened())
        storage.Close();
}

QString OpenTokenCertificate(MainContext& main, const QString& libraryPath)
{
    Tdm& dm = main.Dm();
    CertStorage& storage = main.Authority().certStorage;
    ShowStatus(dm, QStringLiteral("Deschide token"));
    ResultText result;
    // An open storage without a chosen certificate is never reused.
    if (storage.Tag < 0)
        CloseCertStorage(main);

    // A remembered token of another library does not belong to the chosen one.
    QString rememberedLibrary;
    QString rememberedSerial;
    if (!main.Authority().tokenUri.trimmed().isEmpty() &&
        (!ParseReopenKey(main.Authority().tokenUri.trimmed(), rememberedLibrary, rememberedSerial) ||
         rememberedLibrary != libraryPath))
        main.Authority().tokenUri.clear();

    QString pin = ReadTokenPin(dm);
    if (!QFileInfo::exists(libraryPath)) {
        result.Add(QStringLiteral("Librarie token negasita!!!"));
    } else if (storage.Opened()) {
        // The certificate chosen by an earlier call is still in hand.
    } else if (!main.Authority().tokenUri.trimmed().isEmpty()) {
        if (pin.trimmed().isEmpty())
            AskAndStorePin(main, pin);
        if (!pin.trimmed().isEmpty())
            OpenSlot(main, libraryPath, rememberedSerial, pin, result);
        else
            NoPin(main, pin, result);
    } else {
        int slot = -1;
        try {
            storage.OpenLibrary(libraryPath);
            for (int i = 0; i < storage.SlotCount(); ++i) {
                if (storage.SlotTokenPresent(i))
                    slot = i;
            }
        } catch (const CertStorageError& error) {
            storage.Close();
            storage.Tag = -1;
            result.Add(QStringLiteral("Eroare deschidere librarie: ") + libraryPath + QStringLiteral("\r\n") +
                       error.Message());
        }
        if (slot != -1 && storage.Opened()) {
            ShowStatus(dm, QStringLiteral("Deschide certificat"));
            if (pin.isEmpty())
                AskAndStorePin(main, pin);
            if (!pin.trimmed().isEmpty()) {
                const QString serial = storage.SlotTokenSerial(slot);
                main.Authority().tokenUri = ReopenKey(libraryPath, serial);
                OpenSlot(main, libraryPath, serial, pin, result);
            } else {
                NoPin(main, pin, result);
            }
        } else if (slot == -1) {
            result.Add(QStringLiteral("Token negasit!!!"));
        }
    }
    Wipe(pin);
    ShowStatus(dm, QString());
    return result;
}

bool ProbeTokenLibrary(MainContext& main, const QString& libraryPath)
{
    CertStorage& storage = main.Authority().certStorage;
    CloseCertStorage(main);
    storage.Tag = -1;
    try {
        storage.OpenLibrary(libraryPath);
        for (int i = 0; i < storage.SlotCount(); ++i)
            (void)storage.SlotTokenPresent(i);
        return true;
    } catch (const CertStorageError& error) {
        storage.Tag = -1;
        CloseCertStorage(main);
        main.Ui().ShowMessage(QStringLiteral("Eroare deschidere librarie: ") + libraryPath + QStringLiteral("\r\n") +
                              error.Message());
        return false;
    }
}
