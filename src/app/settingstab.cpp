#include "app/settingstab.h"

#include <climits>
#include <exception>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "anaf/authoritysession.h"
#include "anaf/oauth2.h"
#include "anaf/tokenaccess.h"
#include "app/tfwb.h"
#include "common/clock.h"
#include "common/maincontext.h"
#include "common/busyscope.h"
#include "common/shell.h"
#include "platform/autostart.h"
#include "platform/registrystore.h"
#include "storage/companyfolders.h"
#include "storage/config.h"
#include "storage/configkeys.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {
constexpr int kDefaultSyncMs = 300000;
constexpr int kMaxDays = 60;

QLineEdit* SecretEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// The name the autostart entry goes by: the executable's file name without ".exe".
QString ExecutableEntryName()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (name.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    return name;
}
} // namespace

SettingsTab::SettingsTab(MainContext& main, SettingsHooks hooks, QWidget* parent)
    : QWidget(parent), m_main(main), m_hooks(std::move(hooks))
{
    BuildUi();
}

SettingsTab::~SettingsTab() = default;

void SettingsTab::BuildUi()
{
    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    auto folderRow = [body](QLineEdit*& edit, const QString& name, QPushButton*& button) {
        auto* row = new QHBoxLayout;
        edit = new QLineEdit(body);
        edit->setObjectName(name);
        edit->setReadOnly(true);
        button = new QPushButton(QStringLiteral("..."), body);
        button->setFixedWidth(32);
        row->addWidget(edit, 1);
        row->addWidget(button);
        return row;
    };

    // e-Factura
    auto* efGroup = new QGroupBox(QStringLiteral("<Configuratii eFactura>"), body);
    auto* efForm = new QFormLayout(efGroup);
    QPushButton* button1 = nullptr;
    efForm->addRow(QStringLiteral("Locatie fisiere xml"), folderRow(eFPath, QStringLiteral("eFPath"), button1));
    cbSubDir = new QCheckBox(QStringLiteral("Cauta in subdirectoare"), efGroup);
    efForm->addRow(cbSubDir);
    auto* button21 = new QPushButton(QStringLiteral("Coduri fiscale pentru transmitere si primire"), efGroup);
    efForm->addRow(button21);
    eFzile = new QLineEdit(efGroup);
    eFzile->setObjectName(QStringLiteral("eFzile"));
    eFzile->installEventFilter(this);
    efForm->addRow(QStringLiteral("Numar de zile pentru care se face interogarea"), eFzile);
    column->addWidget(efGroup);

    // e-Transport (kept, loaded and saved, but not shown)
    eTransportGroup = new QGroupBox(QStringLiteral("<Configuratii eTransport>"), body);
    auto* etForm = new QFormLayout(eTransportGroup);
    QPushButton* button3 = nullptr;
    etForm->addRow(QStringLiteral("Locatie fisiere xml"), folderRow(eTPath, QStringLiteral("eTPath"), button3));
    eTransportGroup->hide();
    column->addWidget(eTransportGroup);

    // PKCS#11 token
    auto* tokenGroup = new QGroupBox(QStringLiteral("<Configuratii Token>"), body);
    auto* tokenForm = new QFormLayout(tokenGroup);
    pkcs11pin = SecretEdit(tokenGroup);
    pkcs11pin->setObjectName(QStringLiteral("pkcs11pin"));
    tokenForm->addRow(QStringLiteral("Pin"), pkcs11pin);
    pcks11Auth = new QCheckBox(QStringLiteral("Autentificare pentru fiecare tranzactie"), tokenGroup);
    pcks11Auth->setObjectName(QStringLiteral("pcks11Auth"));
    tokenForm->addRow(pcks11Auth);
    auto* libRow = new QHBoxLayout;
    pkcs11file = new QLineEdit(tokenGroup);
    pkcs11file->setObjectName(QStringLiteral("pkcs11file"));
    auto* button4 = new QPushButton(QStringLiteral("..."), tokenGroup);
    button4->setFixedWidth(32);
    libRow->addWidget(pkcs11file, 1);
    libRow->addWidget(button4);
    tokenForm->addRow(QStringLiteral("Librarie PKCS #11"), libRow);
    for (QWidget* field :
         {static_cast<QWidget*>(pkcs11pin), static_cast<QWidget*>(pcks11Auth), static_cast<QWidget*>(pkcs11file)})
        field->installEventFilter(this);
    column->addWidget(tokenGroup);

    // OAuth2
    auto* oauthGroup = new QGroupBox(QStringLiteral("<Configuratii Token OAUTH2>"), body);
    auto* oauthForm = new QFormLayout(oauthGroup);
    auto* idRow = new QHBoxLayout;
    edtClientID = new QLineEdit(oauthGroup);
    Button51 = new QPushButton(QStringLiteral(">>"), oauthGroup);
    Button51->setFixedWidth(32);
    idRow->addWidget(edtClientID, 1);
    idRow->addWidget(Button51);
    oauthForm->addRow(QStringLiteral("Client ID"), idRow);
    edtClientSecret = SecretEdit(oauthGroup);
    oauthForm->addRow(QStringLiteral("Client Secret"), edtClientSecret);
    edtCallbackURL = new QLineEdit(oauthGroup);
    oauthForm->addRow(QStringLiteral("Callback URL"), edtCallbackURL);
    auto* resultGroup = new QGroupBox(QStringLiteral("<Token rezultat>"), oauthGroup);
    auto* resultForm = new QFormLayout(resultGroup);
    edtAccessToken = SecretEdit(resultGroup);
    resultForm->addRow(QStringLiteral("Access Token"), edtAccessToken);
    edtExpiration = new QLineEdit(resultGroup);
    resultForm->addRow(QStringLiteral("Data de expirare"), edtExpiration);
    edtTokenType = new QLineEdit(resultGroup);
    resultForm->addRow(QStringLiteral("Tip"), edtTokenType);
    edtNewRefreshToken = SecretEdit(resultGroup);
    resultForm->addRow(QStringLiteral("Refresh Token"), edtNewRefreshToken);
    oauthForm->addRow(resultGroup);
    auto* oauthButtons = new QHBoxLayout;
    btnAutorizare = new QPushButton(QStringLiteral("Autorizare"), oauthGroup);
    btnActualizare = new QPushButton(QStringLiteral("Actualizare"), oauthGroup);
    btnRevocare = new QPushButton(QStringLiteral("Revocare"), oauthGroup);
    oauthButtons->addWidget(btnAutorizare);
    oauthButtons->addWidget(btnActualizare);
    oauthButtons->addWidget(btnRevocare);
    oauthButtons->addStretch(1);
    oauthForm->addRow(oauthButtons);
    column->addWidget(oauthGroup);

    // General
    auto* generalGroup = new QGroupBox(QStringLiteral("<Configuratii generale>"), body);
    auto* generalForm = new QFormLayout(generalGroup);
    cbStart = new QCheckBox(QStringLiteral("Porneste aplicatia la intrare in windows"), generalGroup);
    generalForm->addRow(cbStart);
    thCb = new QComboBox(generalGroup);
    auto* themeLabel = new QLabel(QStringLiteral("Tema aplicatie"), generalGroup);
    generalForm->addRow(themeLabel, thCb);
    themeLabel->hide();
    thCb->hide();
    cbUpdate = new QCheckBox(QStringLiteral("Verifica actualizari"), generalGroup);
    generalForm->addRow(cbUpdate);
    cbSaveFilters =
        new QCheckBox(QStringLiteral("Salveaza filtrele aplicate pentru facturi primite si transmise"), generalGroup);
    generalForm->addRow(cbSaveFilters);
    eFPrimite = new QLineEdit(generalGroup);
    eFPrimite->setObjectName(QStringLiteral("eFPrimite"));
    eFPrimite->installEventFilter(this);
    generalForm->addRow(QStringLiteral("Interval verificare facturi (in minute)"), eFPrimite);
    cbDescarc = new QCheckBox(QStringLiteral("Descarca facturi transmise de alte aplicatii"), generalGroup);
    generalForm->addRow(cbDescarc);
    column->addWidget(generalGroup);
    column->addStretch(1);

    auto* bottom = new QHBoxLayout;
    renunta = new QPushButton(QStringLiteral("Renunta"), this);
    salveaza = new QPushButton(QStringLiteral("Salveaza"), this);
    bottom->addWidget(renunta);
    bottom->addStretch(1);
    bottom->addWidget(salveaza);
    outer->addLayout(bottom);

    auto guard = [this](void (SettingsTab::*handler)()) {
        return [this, handler] { Guarded([this, handler] { (this->*handler)(); }); };
    };
    connect(button1, &QPushButton::clicked, this, guard(&SettingsTab::Button1Click));
    connect(button3, &QPushButton::clicked, this, guard(&SettingsTab::Button3Click));
    connect(button4, &QPushButton::clicked, this, guard(&SettingsTab::Button4Click));
    connect(button21, &QPushButton::clicked, this, guard(&SettingsTab::Button21Click));
    connect(Button51, &QPushButton::clicked, this, guard(&SettingsTab::Button51Click));
    connect(btnAutorizare, &QPushButton::clicked, this, guard(&SettingsTab::btnAutorizareClick));
    connect(btnActualizare, &QPushButton::clicked, this, guard(&SettingsTab::btnActualizareClick));
    connect(btnRevocare, &QPushButton::clicked, this, guard(&SettingsTab::btnRevocareClick));
    connect(salveaza, &QPushButton::clicked, this, guard(&SettingsTab::salveazaClick));
    connect(renunta, &QPushButton::clicked, this, guard(&SettingsTab::renuntaClick));
    for (QLineEdit* edit : {edtClientID, edtClientSecret, edtCallbackURL, edtAccessToken, edtExpiration, edtTokenType,
                            edtNewRefreshToken})
        connect(edit, &QLineEdit::textChanged, this, &SettingsTab::edtClientIDChange);

    // The token group edits the current row of qToken.
    connect(pkcs11pin, &QLineEdit::textEdited, this,
            [this](const QString& text) { Guarded([&] { SetTokenField(QStringLiteral("pin"), text); }); });
    connect(pkcs11file, &QLineEdit::textEdited, this,
            [this](const QString& text) { Guarded([&] { SetTokenField(QStringLiteral("librarie"), text); }); });
    connect(pcks11Auth, &QCheckBox::toggled, this,
            [this](bool on) { Guarded([&] { SetTokenField(QStringLiteral("auth"), on ? 1 : 0); }); });
    edtClientIDChange();
}

void SettingsTab::Guarded(const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        WriteLog(m_main.Dm(), LogCategory::ErrorUnlisted, message);
        m_main.Ui().ShowMessage(message);
    }
}

// --- token row --------------------------------------------------------------------------------

void SettingsTab::SetTokenField(const QString& field, const QVariant& value)
{
    if (m_loadingToken)
        return;
    Dataset& q = m_main.Dm().qToken;
    if (!q.IsOpen() || q.Eof())
        return;
    if (q.GetState() == Dataset::State::Browse)
        q.Edit();
    q.SetField(field, value);
}

void SettingsTab::ShowTokenRow()
{
    Dataset& q = m_main.Dm().qToken;
    m_loadingToken = true;
    const bool row = q.IsOpen() && !q.Eof();
    pkcs11pin->setText(row ? q.AsString(QStringLiteral("pin")) : QString());
    pkcs11file->setText(row ? q.AsString(QStringLiteral("librarie")) : QString());
    pcks11Auth->setChecked(row && q.AsString(QStringLiteral("auth")) == QLatin1String("1"));
    m_loadingToken = false;
}

void SettingsTab::EnsureTokenRow()
{
    Dataset& q = m_main.Dm().qToken;
    q.Open();
    if (q.RecordCount() > 0)
        return;
    q.Append();
    q.SetField(QStringLiteral("id"), 1);
    q.SetField(QStringLiteral("nume"), QStringLiteral("Token 1"));
    q.SetField(QStringLiteral("auth"), 0);
    q.Post();
}

void SettingsTab::PruneTokenRows(const QString& keepId)
{
    Dataset& q = m_main.Dm().qToken;
    if (q.RecordCount() <= 1)
        return;
    // The row named by "pkcs11id" stays; without one, the first row (lowest id) does.
    QVariant keep;
    if (q.Locate(QStringLiteral("id"), keepId))
        keep = q.Field(QStringLiteral("id"));
    else {
        q.First();
        keep = q.Field(QStringLiteral("id"));
    }
    Transaction transaction(m_main.Dm().db);
    q.First();
    while (q.RecordCount() > 1 && !q.Eof()) {
        if (q.Field(QStringLiteral("id")) == keep)
            q.Next();
        else
            q.Delete();
    }
    transaction.Commit();
    q.LocateId(keep);
}

// --- load, save, apply ------------------------------------------------------------------------

int SettingsTab::DefaultSyncMinutes() const
{
    const int ms = m_hooks.syncIntervalMs ? m_hooks.syncIntervalMs() : kDefaultSyncMs;
    return ms / 60000;
}

void SettingsTab::StopBackgroundWork()
{
    if (m_hooks.stopBackgroundWork)
        m_hooks.stopBackgroundWork();
}

QString SettingsTab::MigratedSecret(const QString& encKey)
{
    Tdm& dm = m_main.Dm();
    const QString plainKey = OAuth2Keys::PlainLegacyKey(encKey);
    QString value = GetSecureConfigValue(dm, encKey, QString());
    const QString plain = GetConfigValue(dm, plainKey, QString());
    if (!value.trimmed().isEmpty()) {
        // The encrypted value wins; an old plain copy beside it is not left in the clear.
        if (!plain.isEmpty())
            SetConfigValue(dm, plainKey, QString());
        return value;
    }
    if (plain.trimmed().isEmpty())
        return value;
    // Moved in one step, so the value is never lost nor left in the clear.
    Transaction transaction(dm.db);
    SetSecureConfigValue(dm, encKey, plain);
    SetConfigValue(dm, plainKey, QString());
    transaction.Commit();
    return plain;
}

void SettingsTab::LoadSettings()
{
    Tdm& dm = m_main.Dm();
    StopBackgroundWork();
    cbDescarc->setChecked(ReadConfig(dm, ConfigKeys::OtherProgramsInvoices));
    eFPath->setText(ReadConfig(dm, ConfigKeys::InvoiceFolder));
    eTPath->setText(ReadConfig(dm, ConfigKeys::TransportFolder));

    if (m_hooks.closeCertStorage)
        m_hooks.closeCertStorage();
    else
        CloseCertStorage(m_main);
    AuthoritySession& authority = m_main.Authority();
    authority.certStorage.Tag = -1;
    // The reopen address is dropped whether or not the storage was open.
    authority.tokenUri.clear();

    // Moving the token list commits a pending edit of its row, so a new PIN survives "Renunta".
    Dataset& q = dm.qToken;
    if (q.GetState() == Dataset::State::Edit || q.GetState() == Dataset::State::Insert)
        q.Post();
    q.Refresh();
    const QString tokenId = ReadConfig(dm, ConfigKeys::SelectedToken);
    q.Locate(QStringLiteral("id"), tokenId.trimmed());

    eFzile->setText(ReadConfig(dm, ConfigKeys::MessageListDays));
    eFPrimite->setText(GetConfigValue(dm, ConfigKeys::SyncMinutes, QString::number(DefaultSyncMinutes())));
    if (eFPrimite->text().trimmed().isEmpty())
        eFPrimite->setText(QStringLiteral("5"));

    cbStart->setChecked(ReadConfig(dm, ConfigKeys::StartWithSystem));
    cbUpdate->setChecked(ReadConfig(dm, ConfigKeys::DownloadUpdates));
    cbSubDir->setChecked(ReadConfig(dm, ConfigKeys::SearchSubfolders));
    cbSaveFilters->setChecked(ReadConfig(dm, ConfigKeys::SaveFilters));
    if (cbUpdate->isChecked() && m_hooks.setUpdateTimerEnabled)
        m_hooks.setUpdateTimerEnabled(true);

    EnsureTokenRow();
    PruneTokenRows(tokenId.trimmed());
    ShowTokenRow();

    edtClientID->setText(MigratedSecret(OAuth2Keys::ClientId));
    edtClientSecret->setText(MigratedSecret(OAuth2Keys::ClientSecret));
    edtCallbackURL->setText(MigratedSecret(OAuth2Keys::RedirectUrl));
    edtAccessToken->setText(MigratedSecret(OAuth2Keys::AccessToken));

    // An expiry kept as a bare number of seconds becomes a date, three minutes early.
    QString expiration = MigratedSecret(OAuth2Keys::Expiration);
    if (!expiration.contains(QLatin1Char('/')) && !expiration.contains(QLatin1Char('.')) &&
        !expiration.trimmed().isEmpty()) {
        const QString converted = OAuth2ExpirationFromExpiresIn(expiration, Clock::Now());
        if (converted != expiration) {
            SetSecureConfigValue(dm, OAuth2Keys::Expiration, converted);
            expiration = converted;
        }
    }
    edtExpiration->setText(expiration);
    edtTokenType->setText(MigratedSecret(OAuth2Keys::TokenType));
    edtNewRefreshToken->setText(MigratedSecret(OAuth2Keys::RefreshToken));

    dm.AccessToken = GetSecureConfigValue(dm, OAuth2Keys::AccessToken, QString());
    if (m_hooks.setSentRefreshVisible)
        m_hooks.setSentRefreshVisible(ReadConfig(dm, ConfigKeys::OtherProgramsInvoices));
}

void SettingsTab::SaveSettings()
{
    Tdm& dm = m_main.Dm();
    Dataset& q = dm.qToken;
    WriteConfig(dm, ConfigKeys::OtherProgramsInvoices, cbDescarc->isChecked());
    WriteConfig(dm, ConfigKeys::InvoiceFolder, eFPath->text());
    WriteConfig(dm, ConfigKeys::TransportFolder, eTPath->text());
    if (q.IsOpen() && !q.Eof())
        WriteConfig(dm, ConfigKeys::SelectedToken, q.AsString(QStringLiteral("id")));
    WriteConfig(dm, ConfigKeys::StartWithSystem, cbStart->isChecked());
    if (m_hooks.loadAfterAdd)
        WriteConfig(dm, ConfigKeys::UploadAfterAdd, m_hooks.loadAfterAdd());
    WriteConfig(dm, ConfigKeys::DownloadUpdates, cbUpdate->isChecked());
    WriteConfig(dm, ConfigKeys::SearchSubfolders, cbSubDir->isChecked());
    WriteConfig(dm, ConfigKeys::SaveFilters, cbSaveFilters->isChecked());
    WriteConfig(dm, ConfigKeys::SyncMinutes, eFPrimite->text());

    {
        Transaction transaction(dm.db);
        StoreOAuth2Client(dm, EditedClient());
        StoreOAuth2Token(
            dm, {edtAccessToken->text(), edtExpiration->text(), edtTokenType->text(), edtNewRefreshToken->text()});
        transaction.Commit();
    }

    bool ok = false;
    int days = eFzile->text().toInt(&ok);
    if (!ok)
        days = 0;
    if (days > kMaxDays)
        days = kMaxDays;
    WriteConfig(dm, ConfigKeys::MessageListDays, QString::number(days));

    const QDateTime start = Clock::Now().addSecs(5 * 60).addDays(-days);
    WriteConfig(dm, ConfigKeys::MessageListStart,
                start.isValid() ? QString::number(start.toSecsSinceEpoch()) + QStringLiteral("000") : QString());

    WriteAutostart();

    if (q.GetState() == Dataset::State::Edit || q.GetState() == Dataset::State::Insert) {
        try {
            q.Post();
        } catch (const std::exception& e) {
            WriteLog(dm, LogCategory::ErrorUnlisted, QString::fromUtf8(e.what()));
        }
    }

    WriteCompanyValues();
}

void SettingsTab::WriteAutostart()
{
    // A failure here is ignored, as the start-up entry is a convenience.
    const QString name = ExecutableEntryName();
    if (cbStart->isChecked())
        EnableAutostart(name, QCoreApplication::applicationFilePath());
    else
        DisableAutostart(name);
}

void SettingsTab::WriteCompanyValues()
{
    Tdm& dm = m_main.Dm();
    Dataset& companies = dm.qCifuri;
    // Read afresh: other windows and imports add companies behind this list.
    if (companies.GetState() != Dataset::State::Browse)
        companies.Cancel();
    companies.Refresh();
    const QString dbPath = dm.AppFolder + QStringLiteral("app_db");
    const bool dbExists = QFileInfo::exists(dbPath);
    Shell& shell = m_main.Ui();
    BusyScope busy(shell, companies.RecordCount());
    RegistryStore store;
    for (int row = 0; row < companies.RecordCount(); ++row) {
        const QString taxCode = companies.Value(row, QStringLiteral("cif")).toString().trimmed();
        bool found = false;
        if (dbExists && !taxCode.isEmpty() && (store.Value(taxCode, &found) != dbPath || !found))
            store.SetValue(taxCode, dbPath);
        shell.StepIt();
    }
}

int SettingsTab::SyncIntervalMs(const QString& minutesText)
{
    bool ok = false;
    const qint64 minutes = minutesText.trimmed().toLongLong(&ok);
    if (!ok)
        return kDefaultSyncMs;
    if (minutes <= 0)
        return 0; // never fires
    if (minutes > INT_MAX / 60000)
        return INT_MAX;
    return int(minutes * 60000);
}

void SettingsTab::ApplySettings()
{
    Tdm& dm = m_main.Dm();
    dm.AccessToken = GetSecureConfigValue(dm, OAuth2Keys::AccessToken, QString());
    const QString efPath = ReadConfig(dm, ConfigKeys::InvoiceFolder);
    const QString etPath = ReadConfig(dm, ConfigKeys::TransportFolder);
    auto existing = [](const QString& path) {
        return !path.trimmed().isEmpty() && QFileInfo(path).isDir() ? path : QString();
    };
    if (m_hooks.startWatchers)
        m_hooks.startWatchers(existing(efPath), existing(etPath));
    if (m_hooks.scanInvoiceFolder)
        m_hooks.scanInvoiceFolder();
    if (m_hooks.countTransportFiles)
        m_hooks.countTransportFiles();
    const QString minutes = GetConfigValue(dm, ConfigKeys::SyncMinutes, QString::number(DefaultSyncMinutes()));
    if (m_hooks.setSyncInterval)
        m_hooks.setSyncInterval(SyncIntervalMs(minutes));
}

// --- tab and buttons --------------------------------------------------------------------------

void SettingsTab::ConfigurariShow()
{
    if (m_hooks.beginBusyKeepTabs)
        m_hooks.beginBusyKeepTabs();
    else
        m_main.Ui().BeginBusy(1);
    EnsureTokenRow();
    Dataset& q = m_main.Dm().qToken;
    if (!q.Eof())
        q.Edit();
    ShowTokenRow();
    // An automatic refresh stores a new token behind the tab; "Salveaza" must not write the old
    // one back.
    ShowToken(LoadOAuth2Token(m_main.Dm()));
    edtClientIDChange();
    const bool readOnly = m_main.Dm().Environment != QLatin1String("test");
    for (QLineEdit* edit : {edtAccessToken, edtExpiration, edtTokenType, edtNewRefreshToken})
        edit->setReadOnly(readOnly);
}

void SettingsTab::ConfigurariHide()
{
    m_main.Ui().EndBusy();
}

void SettingsTab::salveazaClick()
{
    SaveSettings();
    LoadSettings();
    if (m_hooks.showEFacturaTab)
        m_hooks.showEFacturaTab();
    ApplySettings();
}

void SettingsTab::renuntaClick()
{
    LoadSettings();
    if (m_hooks.showEFacturaTab)
        m_hooks.showEFacturaTab();
    ApplySettings();
}

void SettingsTab::Button1Click()
{
    const QString folder =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Selectati un Folder ce contine fisiere xml eFactura"));
    if (!folder.isEmpty())
        eFPath->setText(QDir::toNativeSeparators(folder));
}

void SettingsTab::Button3Click()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Selectati un Folder ce contine fisiere xml eTransport"));
    if (!folder.isEmpty())
        eTPath->setText(QDir::toNativeSeparators(folder));
}

void SettingsTab::Button4Click()
{
    if (m_hooks.pickTokenLibrary) {
        m_hooks.pickTokenLibrary();
        ShowTokenRow();
        return;
    }
    const QString start = pkcs11file->text().isEmpty() ? QStringLiteral(".") : pkcs11file->text();
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Selectati un fisier librarie PKCS #11"),
                                                      start, QStringLiteral("Librarie PKCS #11 (*.so *.so.*)"));
    if (file.isEmpty() || !QFileInfo::exists(file))
        return;
    const QString library = ProbeTokenLibrary(m_main, file) ? file : QString();
    SetTokenField(QStringLiteral("librarie"), library);
    pkcs11file->setText(library);
}

void SettingsTab::Button21Click()
{
    if (m_hooks.openCompanies)
        m_hooks.openCompanies();
}

void SettingsTab::edtClientIDChange()
{
    // Untrimmed on purpose: any character counts.
    const bool authorise =
        !edtClientID->text().isEmpty() && !edtClientSecret->text().isEmpty() && !edtCallbackURL->text().isEmpty();
    const bool refresh = authorise && !edtAccessToken->text().isEmpty();
    btnAutorizare->setEnabled(authorise);
    btnActualizare->setEnabled(refresh);
    btnRevocare->setEnabled(refresh);
}

void SettingsTab::Button51Click()
{
    if (!edtClientID->text().trimmed().isEmpty())
        return;
    const OAuth2Client maker = DefaultOAuth2Client();
    edtClientID->setText(maker.clientId);
    edtClientSecret->setText(maker.clientSecret);
    edtCallbackURL->setText(maker.callbackUrl);
}

OAuth2Client SettingsTab::EditedClient() const
{
    return {edtClientID->text(), edtClientSecret->text(), edtCallbackURL->text()};
}

void SettingsTab::ShowToken(const OAuth2Token& token)
{
    edtAccessToken->setText(token.accessToken);
    edtExpiration->setText(token.expiration);
    edtTokenType->setText(token.tokenType);
    edtNewRefreshToken->setText(token.refreshToken);
}

void SettingsTab::btnAutorizareClick()
{
    TfWb* browser = m_browser;
    std::unique_ptr<TfWb> own;
    if (!browser) {
        own = std::make_unique<TfWb>(window());
        browser = own.get();
    }
    const std::optional<OAuth2Token> token =
        AuthorizeOAuth2(m_main, EditedClient(), [browser](const QString& startUrl, const QString& prefix) {
            return browser->Browse(startUrl, prefix);
        });
    if (token)
        ShowToken(*token);
}

void SettingsTab::btnActualizareClick()
{
    const std::optional<OAuth2Token> token =
        RefreshOAuth2Token(m_main, EditedClient(), edtNewRefreshToken->text(), false);
    if (token)
        ShowToken(*token);
}

void SettingsTab::btnRevocareClick()
{
    if (RevokeOAuth2Token(m_main, EditedClient(), edtAccessToken->text()))
        ShowToken({});
}

// --- key filters ------------------------------------------------------------------------------

bool SettingsTab::EFzileAccepts(const QString& current, QChar ch)
{
    if (ch == QChar(8))
        return true;
    bool ok = false;
    const int value = (current + ch).toInt(&ok);
    return ok && value >= 1 && value <= kMaxDays;
}

namespace {
bool IsEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}
} // namespace

bool SettingsTab::pkcs11pinKeyDown(int key)
{
    if (m_main.startupFlag != 0 || !IsEnter(key))
        return false;
    pcks11Auth->setFocus();
    return true;
}

bool SettingsTab::pkcs11fileKeyDown(int key)
{
    if (m_main.startupFlag != 0 || key != Qt::Key_Escape)
        return false;
    pcks11Auth->setFocus();
    return true;
}

bool SettingsTab::pcks11AuthKeyDown(int key)
{
    if (m_main.startupFlag != 0)
        return false;
    if (IsEnter(key))
        pkcs11file->setFocus();
    else if (key == Qt::Key_Escape)
        pkcs11pin->setFocus();
    else
        return false;
    return true;
}

bool SettingsTab::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && (watched == pkcs11pin || watched == pkcs11file || watched == pcks11Auth)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (watched == pkcs11pin)
            return pkcs11pinKeyDown(key);
        if (watched == pkcs11file)
            return pkcs11fileKeyDown(key);
        return pcks11AuthKeyDown(key);
    }
    if (event->type() != QEvent::KeyPress || (watched != eFzile && watched != eFPrimite))
        return QWidget::eventFilter(watched, event);
    auto* edit = static_cast<QLineEdit*>(watched);
    const auto* key = static_cast<QKeyEvent*>(event);
    QChar ch;
    if (key->key() == Qt::Key_Backspace)
        ch = QChar(8);
    else if (!key->text().isEmpty() && key->text().at(0).isPrint())
        ch = key->text().at(0);
    else
        return false; // navigation and editing keys pass
    if (watched == eFzile && !EFzileAccepts(edit->text(), ch))
        return true;
    NumericEditState state;
    state.text = edit->text();
    state.cursor = edit->cursorPosition();
    state.selectionStart = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    state.selectionLength = int(edit->selectedText().size());
    const QString before = state.text;
    const bool pass = NumericKeyPress(state, ch);
    if (state.text != before)
        edit->setText(state.text);
    if (state.selectionLength > 0)
        edit->setSelection(state.selectionStart, state.selectionLength);
    else
        edit->setCursorPosition(state.cursor);
    return !pass;
}
