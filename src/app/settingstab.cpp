/*
 * Builds and drives the "Configurari" tab. BuildUi puts five groups in a scroll area with a fixed
 * bottom row, and routes each button through a guard. The guard holds a CommandScope and turns a
 * std::exception into a log entry and a message. LoadSettings stops background work, then fills
 * the controls from stored settings, the chosen token row and the OAuth2 settings. SaveSettings
 * writes the controls back, and ApplySettings restarts the main window's work from what was
 * stored. Main-window actions go through SettingsHooks, and each hook is checked for emptiness
 * before it is called. The token group writes the qToken current row as the user types.
 */
#include "app/settingstab.h"

#include <exception>

#include <QCheckBox>
#include <QComboBox>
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
#include "anaf/maincontext.h"
#include "anaf/oauth2.h"
#include "anaf/oauth2settings.h"
#include "anaf/tokenaccess.h"
#include "app/tfwb.h"
#include "common/busyscope.h"
#include "common/shell.h"
#include "platform/autostart.h"
#include "platform/registrystore.h"
#include "storage/companies.h"
#include "storage/companyfolders.h"
#include "storage/config.h"
#include "storage/configkeys.h"
#include "storage/log.h"
#include "storage/settingsstore.h"
#include "storage/tdm.h"
#include "storage/tokenrows.h"

namespace {
// 300000 ms is 5 minutes; it is used when no syncIntervalMs hook is given.
constexpr int kDefaultSyncMs = 300000;

// Password echo mode masks the text; the value itself is stored and read as usual.
QLineEdit* SecretEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// A read-only folder edit with its "..." picker beside it.
QHBoxLayout* FolderRow(QWidget* parent, QLineEdit*& edit, const QString& name, QPushButton*& button,
                       const QString& buttonName)
{
    // The edit and button come back through reference parameters, so the caller's member pointers
    // are set. The edit is read-only, so the folder changes only through the picker. addRow takes
    // over the parentless row layout.
    auto* row = new QHBoxLayout;
    edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    button = new QPushButton(QStringLiteral("..."), parent);
    button->setObjectName(buttonName);
    button->setFixedWidth(32);
    row->addWidget(edit, 1);
    row->addWidget(button);
    return row;
}

} // namespace

// BuildUi creates every control, so all public pointers are non-null once the constructor returns.
SettingsTab::SettingsTab(MainContext& main, SettingsHooks hooks, QWidget* parent)
    : QWidget(parent), m_main(main), m_hooks(std::move(hooks))
{
    BuildUi();
}

SettingsTab::~SettingsTab() = default;

void SettingsTab::BuildUi()
{
    // Only body scrolls; the bottom row from BuildBottomRow stays below the scroll area.
    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    column->addWidget(BuildEFacturaGroup(body));
    column->addWidget(BuildETransportGroup(body));
    column->addWidget(BuildTokenGroup(body));
    column->addWidget(BuildOAuth2Group(body));
    column->addWidget(BuildGeneralGroup(body));
    column->addStretch(1);
    outer->addLayout(BuildBottomRow());
    // ConnectCommands runs last because it connects the controls created above and reads their
    // text to set the OAuth2 buttons.
    ConnectCommands();
}

QGroupBox* SettingsTab::BuildEFacturaGroup(QWidget* body)
{
    auto* efGroup = new QGroupBox(QStringLiteral("<Configuratii eFactura>"), body);
    auto* efForm = new QFormLayout(efGroup);
    efForm->addRow(QStringLiteral("Locatie fisiere xml"),
                   FolderRow(body, eFPath, QStringLiteral("eFPath"), Button1, QStringLiteral("Button1")));
    cbSubDir = new QCheckBox(QStringLiteral("Cauta in subdirectoare"), efGroup);
    cbSubDir->setObjectName(QStringLiteral("cbSubDir"));
    efForm->addRow(cbSubDir);
    Button21 = new QPushButton(QStringLiteral("Coduri fiscale pentru transmitere si primire"), efGroup);
    Button21->setObjectName(QStringLiteral("Button21"));
    efForm->addRow(Button21);
    eFzile = new QLineEdit(efGroup);
    eFzile->setObjectName(QStringLiteral("eFzile"));
    // Key presses in eFzile go through eventFilter, which applies MessageListDaysAccepts and
    // NumericKeyPress.
    eFzile->installEventFilter(this);
    efForm->addRow(QStringLiteral("Numar de zile pentru care se face interogarea"), eFzile);
    return efGroup;
}

// Kept, loaded and saved, but not shown.
QGroupBox* SettingsTab::BuildETransportGroup(QWidget* body)
{
    // The group is kept in a member. Though hidden, eTPath is still filled by LoadSettings and
    // saved by SaveSettings.
    eTransportGroup = new QGroupBox(QStringLiteral("<Configuratii eTransport>"), body);
    auto* etForm = new QFormLayout(eTransportGroup);
    etForm->addRow(QStringLiteral("Locatie fisiere xml"),
                   FolderRow(body, eTPath, QStringLiteral("eTPath"), Button3, QStringLiteral("Button3")));
    eTransportGroup->hide();
    return eTransportGroup;
}

// The PKCS#11 token.
QGroupBox* SettingsTab::BuildTokenGroup(QWidget* body)
{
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
    Button4 = new QPushButton(QStringLiteral("..."), tokenGroup);
    Button4->setObjectName(QStringLiteral("Button4"));
    Button4->setFixedWidth(32);
    libRow->addWidget(pkcs11file, 1);
    libRow->addWidget(Button4);
    tokenForm->addRow(QStringLiteral("Librarie PKCS #11"), libRow);
    // The event filter gives these three fields the keyboard moves of the KeyDown methods.
    for (QWidget* field :
         {static_cast<QWidget*>(pkcs11pin), static_cast<QWidget*>(pcks11Auth), static_cast<QWidget*>(pkcs11file)})
        field->installEventFilter(this);
    return tokenGroup;
}

QGroupBox* SettingsTab::BuildOAuth2Group(QWidget* body)
{
    auto* oauthGroup = new QGroupBox(QStringLiteral("<Configuratii Token OAUTH2>"), body);
    auto* oauthForm = new QFormLayout(oauthGroup);
    auto* idRow = new QHBoxLayout;
    edtClientID = new QLineEdit(oauthGroup);
    edtClientID->setObjectName(QStringLiteral("edtClientID"));
    // ">>" fills in the default client, but only while Client ID is blank (see Button51Click).
    Button51 = new QPushButton(QStringLiteral(">>"), oauthGroup);
    Button51->setObjectName(QStringLiteral("Button51"));
    Button51->setFixedWidth(32);
    idRow->addWidget(edtClientID, 1);
    idRow->addWidget(Button51);
    oauthForm->addRow(QStringLiteral("Client ID"), idRow);
    edtClientSecret = SecretEdit(oauthGroup);
    edtClientSecret->setObjectName(QStringLiteral("edtClientSecret"));
    oauthForm->addRow(QStringLiteral("Client Secret"), edtClientSecret);
    edtCallbackURL = new QLineEdit(oauthGroup);
    edtCallbackURL->setObjectName(QStringLiteral("edtCallbackURL"));
    oauthForm->addRow(QStringLiteral("Callback URL"), edtCallbackURL);
    // These four fields are read-only except when Environment is "test" (see ConfigurariShow).
    auto* resultGroup = new QGroupBox(QStringLiteral("<Token rezultat>"), oauthGroup);
    auto* resultForm = new QFormLayout(resultGroup);
    edtAccessToken = SecretEdit(resultGroup);
    edtAccessToken->setObjectName(QStringLiteral("edtAccessToken"));
    resultForm->addRow(QStringLiteral("Access Token"), edtAccessToken);
    edtExpiration = new QLineEdit(resultGroup);
    edtExpiration->setObjectName(QStringLiteral("edtExpiration"));
    resultForm->addRow(QStringLiteral("Data de expirare"), edtExpiration);
    edtTokenType = new QLineEdit(resultGroup);
    edtTokenType->setObjectName(QStringLiteral("edtTokenType"));
    resultForm->addRow(QStringLiteral("Tip"), edtTokenType);
    edtNewRefreshToken = SecretEdit(resultGroup);
    edtNewRefreshToken->setObjectName(QStringLiteral("edtNewRefreshToken"));
    resultForm->addRow(QStringLiteral("Refresh Token"), edtNewRefreshToken);
    oauthForm->addRow(resultGroup);
    auto* oauthButtons = new QHBoxLayout;
    btnAutorizare = new QPushButton(QStringLiteral("Autorizare"), oauthGroup);
    btnAutorizare->setObjectName(QStringLiteral("btnAutorizare"));
    btnActualizare = new QPushButton(QStringLiteral("Actualizare"), oauthGroup);
    btnActualizare->setObjectName(QStringLiteral("btnActualizare"));
    btnRevocare = new QPushButton(QStringLiteral("Revocare"), oauthGroup);
    btnRevocare->setObjectName(QStringLiteral("btnRevocare"));
    oauthButtons->addWidget(btnAutorizare);
    oauthButtons->addWidget(btnActualizare);
    oauthButtons->addWidget(btnRevocare);
    oauthButtons->addStretch(1);
    oauthForm->addRow(oauthButtons);
    return oauthGroup;
}

QGroupBox* SettingsTab::BuildGeneralGroup(QWidget* body)
{
    auto* generalGroup = new QGroupBox(QStringLiteral("<Configuratii generale>"), body);
    auto* generalForm = new QFormLayout(generalGroup);
    cbStart = new QCheckBox(QStringLiteral("Porneste aplicatia la intrare in windows"), generalGroup);
    cbStart->setObjectName(QStringLiteral("cbStart"));
    generalForm->addRow(cbStart);
    thCb = new QComboBox(generalGroup);
    thCb->setObjectName(QStringLiteral("thCb"));
    auto* themeLabel = new QLabel(QStringLiteral("Tema aplicatie"), generalGroup);
    generalForm->addRow(themeLabel, thCb);
    // The label and combo are hidden, and thCb is neither filled nor read in this file.
    themeLabel->hide();
    thCb->hide();
    cbUpdate = new QCheckBox(QStringLiteral("Verifica actualizari"), generalGroup);
    cbUpdate->setObjectName(QStringLiteral("cbUpdate"));
    generalForm->addRow(cbUpdate);
    cbSaveFilters =
        new QCheckBox(QStringLiteral("Salveaza filtrele aplicate pentru facturi primite si transmise"), generalGroup);
    cbSaveFilters->setObjectName(QStringLiteral("cbSaveFilters"));
    generalForm->addRow(cbSaveFilters);
    eFPrimite = new QLineEdit(generalGroup);
    eFPrimite->setObjectName(QStringLiteral("eFPrimite"));
    // eFPrimite holds minutes and gets the same numeric key filter as eFzile.
    eFPrimite->installEventFilter(this);
    generalForm->addRow(QStringLiteral("Interval verificare facturi (in minute)"), eFPrimite);
    cbDescarc = new QCheckBox(QStringLiteral("Descarca facturi transmise de alte aplicatii"), generalGroup);
    cbDescarc->setObjectName(QStringLiteral("cbDescarc"));
    generalForm->addRow(cbDescarc);
    return generalGroup;
}

// "Renunta" and "Salveaza", below the scrolled groups.
QHBoxLayout* SettingsTab::BuildBottomRow()
{
    auto* bottom = new QHBoxLayout;
    renunta = new QPushButton(QStringLiteral("Renunta"), this);
    renunta->setObjectName(QStringLiteral("renunta"));
    salveaza = new QPushButton(QStringLiteral("Salveaza"), this);
    salveaza->setObjectName(QStringLiteral("salveaza"));
    bottom->addWidget(renunta);
    bottom->addStretch(1);
    bottom->addWidget(salveaza);
    return bottom;
}

void SettingsTab::ConnectCommands()
{
    // Each command holds the command mark: no local request runs inside it.
    auto guard = [this](void (SettingsTab::*handler)()) {
        return [this, handler] {
            CommandScope scope(m_main);
            Guarded([this, handler] { (this->*handler)(); });
        };
    };
    connect(Button1, &QPushButton::clicked, this, guard(&SettingsTab::Button1Click));
    connect(Button3, &QPushButton::clicked, this, guard(&SettingsTab::Button3Click));
    connect(Button4, &QPushButton::clicked, this, guard(&SettingsTab::Button4Click));
    connect(Button21, &QPushButton::clicked, this, guard(&SettingsTab::Button21Click));
    connect(Button51, &QPushButton::clicked, this, guard(&SettingsTab::Button51Click));
    connect(btnAutorizare, &QPushButton::clicked, this, guard(&SettingsTab::btnAutorizareClick));
    connect(btnActualizare, &QPushButton::clicked, this, guard(&SettingsTab::btnActualizareClick));
    connect(btnRevocare, &QPushButton::clicked, this, guard(&SettingsTab::btnRevocareClick));
    connect(salveaza, &QPushButton::clicked, this, guard(&SettingsTab::salveazaClick));
    connect(renunta, &QPushButton::clicked, this, guard(&SettingsTab::renuntaClick));
    // All seven edits re-evaluate the OAuth2 buttons on every change, including setText from
    // ShowToken and LoadSettings.
    for (QLineEdit* edit : {edtClientID, edtClientSecret, edtCallbackURL, edtAccessToken, edtExpiration, edtTokenType,
                            edtNewRefreshToken})
        connect(edit, &QLineEdit::textChanged, this, &SettingsTab::edtClientIDChange);

    // The token group edits the current row of qToken.
    connect(pkcs11pin, &QLineEdit::textEdited, this,
            [this](const QString& text) { Guarded([&] { SetTokenField(QStringLiteral("pin"), text); }); });
    // textEdited fires only for user typing, so setText in ShowTokenRow does not write back into
    // the row.
    connect(pkcs11file, &QLineEdit::textEdited, this,
            [this](const QString& text) { Guarded([&] { SetTokenField(QStringLiteral("librarie"), text); }); });
    // toggled, unlike textEdited, also fires on setChecked. The m_loadingToken check in
    // SetTokenField keeps ShowTokenRow from writing the row back.
    connect(pcks11Auth, &QCheckBox::toggled, this,
            [this](bool on) { Guarded([&] { SetTokenField(QStringLiteral("auth"), on ? 1 : 0); }); });
    // Sets the buttons' initial enabled state from the still-empty edits.
    edtClientIDChange();
}

void SettingsTab::Guarded(const std::function<void()>& work)
{
    // Only std::exception is caught. The message is logged as ErrorUnlisted first and then shown.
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
    // Writes are skipped while ShowTokenRow fills the controls, so loading never rewrites the row.
    if (!m_loadingToken)
        SetTokenRowField(m_main.Dm(), field, value);
}

void SettingsTab::ShowTokenRow()
{
    Dataset& q = m_main.Dm().qToken;
    m_loadingToken = true;
    // A closed or empty dataset clears both edits and unchecks the box. "auth" counts as on only
    // when it is exactly "1", matching the 1/0 that the toggle writes.
    const bool row = q.IsOpen() && !q.Eof();
    pkcs11pin->setText(row ? q.AsString(QStringLiteral("pin")) : QString());
    pkcs11file->setText(row ? q.AsString(QStringLiteral("librarie")) : QString());
    pcks11Auth->setChecked(row && q.AsString(QStringLiteral("auth")) == QLatin1String("1"));
    m_loadingToken = false;
}

// --- load, save, apply ------------------------------------------------------------------------

int SettingsTab::DefaultSyncMinutes() const
{
    // Integer division drops the remainder: 300000 gives 5, and 90000 gives 1.
    const int ms = m_hooks.syncIntervalMs ? m_hooks.syncIntervalMs() : kDefaultSyncMs;
    return ms / 60000;
}

void SettingsTab::StopBackgroundWork()
{
    if (m_hooks.stopBackgroundWork)
        m_hooks.stopBackgroundWork();
}

void SettingsTab::LoadSettings()
{
    Tdm& dm = m_main.Dm();
    // Background work is stopped, certificate storage closed and the token forgotten before the
    // values are reloaded. ApplySettings restarts the work later.
    StopBackgroundWork();
    if (m_hooks.closeCertStorage)
        m_hooks.closeCertStorage();
    else
        CloseCertStorage(m_main);
    m_main.Authority().ForgetToken();

    const StoredSettings values = LoadStoredSettings(dm, DefaultSyncMinutes());
    cbDescarc->setChecked(values.otherProgramsInvoices);
    eFPath->setText(values.invoiceFolder);
    eTPath->setText(values.transportFolder);
    eFzile->setText(values.messageListDays);
    eFPrimite->setText(values.syncMinutes);
    cbStart->setChecked(values.startWithSystem);
    cbUpdate->setChecked(values.downloadUpdates);
    cbSubDir->setChecked(values.searchSubfolders);
    cbSaveFilters->setChecked(values.saveFilters);
    // This only switches the update timer on; an unchecked box leaves it as it was.
    if (values.downloadUpdates && m_hooks.setUpdateTimerEnabled)
        m_hooks.setUpdateTimerEnabled(true);

    LoadChosenTokenRow(dm);
    ShowTokenRow();

    const OAuth2Settings oauth = LoadOAuth2Settings(dm);
    edtClientID->setText(oauth.client.clientId);
    edtClientSecret->setText(oauth.client.clientSecret);
    edtCallbackURL->setText(oauth.client.callbackUrl);
    ShowToken(oauth.token);

    // dm.AccessToken takes the stored token, not the edit's text.
    dm.AccessToken = oauth.token.accessToken;
    if (m_hooks.setSentRefreshVisible)
        m_hooks.setSentRefreshVisible(values.otherProgramsInvoices);
}

void SettingsTab::SaveSettings()
{
    Tdm& dm = m_main.Dm();
    StoredSettings values;
    values.otherProgramsInvoices = cbDescarc->isChecked();
    values.invoiceFolder = eFPath->text();
    values.transportFolder = eTPath->text();
    values.startWithSystem = cbStart->isChecked();
    // The entry first: one that cannot be written or removed keeps the setting (and the box) as
    // it was, and the user is told why.
    const QString autostartFailure = SetProgramAutostart(values.startWithSystem);
    if (!autostartFailure.isEmpty()) {
        values.startWithSystem = ReadConfig(dm, ConfigKeys::StartWithSystem);
        cbStart->setChecked(values.startWithSystem);
    }
    // Without the hook, uploadAfterAdd keeps the StoredSettings default.
    if (m_hooks.loadAfterAdd)
        values.uploadAfterAdd = m_hooks.loadAfterAdd();
    values.downloadUpdates = cbUpdate->isChecked();
    values.searchSubfolders = cbSubDir->isChecked();
    values.saveFilters = cbSaveFilters->isChecked();
    values.syncMinutes = eFPrimite->text();
    values.messageListDays = eFzile->text();
    SaveStoredSettings(dm, values);
    // The OAuth2 client and token are taken from the edits. ConfigurariShow has reloaded the
    // token, so a refresh made in the background is not overwritten.
    StoreOAuth2Settings(
        dm, {EditedClient(),
             {edtAccessToken->text(), edtExpiration->text(), edtTokenType->text(), edtNewRefreshToken->text()}});
    SaveTokenRow(dm);
    // The message comes after every save, so the other settings are stored even when autostart
    // could not change.
    if (!autostartFailure.isEmpty())
        ShowMessageLogged(dm, QStringLiteral("Pornirea aplicatiei la intrarea in sistem nu a putut fi schimbata!!!\n") +
                                  autostartFailure);

    // The progress bar has one step per tax code; with 3 codes, PublishDatabasePath's callback
    // steps it three times.
    const QStringList taxCodes = CompanyTaxCodes(dm);
    Shell& shell = m_main.Ui();
    BusyScope busy(shell, int(taxCodes.size()));
    PublishDatabasePath(taxCodes, dm.AppFolder + QStringLiteral("app_db"), [&shell] { shell.StepIt(); });
}

void SettingsTab::ApplySettings()
{
    // Values are read from the stored configuration, not from the controls. After "Renunta" the
    // edits that were discarded have no effect.
    const SettingsToApply apply = ReadSettingsToApply(m_main.Dm(), DefaultSyncMinutes());
    if (m_hooks.startWatchers)
        m_hooks.startWatchers(apply.invoiceFolder, apply.transportFolder);
    if (m_hooks.scanInvoiceFolder)
        m_hooks.scanInvoiceFolder();
    if (m_hooks.countTransportFiles)
        m_hooks.countTransportFiles();
    if (m_hooks.setSyncInterval)
        m_hooks.setSyncInterval(apply.syncIntervalMs);
    // Credentials changed or gone: a failed refresh of the earlier ones no longer stops anything.
    UpdateTokenRefreshSign(m_main);
}

// --- tab and buttons --------------------------------------------------------------------------

void SettingsTab::ConfigurariShow()
{
    // The busy state begun here is ended by ConfigurariHide, so show and hide must come in pairs.
    if (m_hooks.beginBusyKeepTabs)
        m_hooks.beginBusyKeepTabs();
    else
        m_main.Ui().BeginBusy(1);
    BeginTokenRowEdit(m_main.Dm());
    ShowTokenRow();
    // An automatic refresh stores a new token behind the tab; "Salveaza" must not write the old
    // one back.
    ShowToken(LoadOAuth2Token(m_main.Dm()));
    edtClientIDChange();
    // The token fields can be edited only when Environment is exactly "test".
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
    // Reloading after the save shows what was actually stored, such as an autostart that was
    // reverted. Apply comes after load because load stops the background work that apply restarts.
    SaveSettings();
    LoadSettings();
    if (m_hooks.showEFacturaTab)
        m_hooks.showEFacturaTab();
    ApplySettings();
}

void SettingsTab::renuntaClick()
{
    // Edits are thrown away by reloading. Apply still runs, because LoadSettings has stopped the
    // background work.
    LoadSettings();
    if (m_hooks.showEFacturaTab)
        m_hooks.showEFacturaTab();
    ApplySettings();
}

void SettingsTab::Button1Click()
{
    // A cancelled dialog returns empty and leaves the edit as it was.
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
    // The hook replaces the tab's own picker. The row is shown again afterwards so the edits match
    // whatever the hook stored.
    if (m_hooks.pickTokenLibrary) {
        m_hooks.pickTokenLibrary();
        ShowTokenRow();
        return;
    }
    const QString start = pkcs11file->text().isEmpty() ? QStringLiteral(".") : pkcs11file->text();
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Selectati un fisier librarie PKCS #11"),
                                                      start, QStringLiteral("Librarie PKCS #11 (*.so *.so.*)"));
    // A cancelled dialog or a file that no longer exists changes nothing.
    if (file.isEmpty() || !QFileInfo::exists(file))
        return;
    // A library that fails ProbeTokenLibrary clears the field in both the row and the edit.
    // setText does not fire textEdited, so the row is written only once.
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
    // authorise enables "Autorizare"; refresh enables both "Actualizare" and "Revocare".
    const OAuth2Actions actions = AvailableOAuth2Actions(EditedClient(), edtAccessToken->text());
    btnAutorizare->setEnabled(actions.authorise);
    btnActualizare->setEnabled(actions.refresh);
    btnRevocare->setEnabled(actions.refresh);
}

void SettingsTab::Button51Click()
{
    // A Client ID containing only spaces counts as blank. Any other value keeps all three fields
    // untouched.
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
    // The injected browser is used when set. Otherwise a TfWb parented to the top window is owned
    // by own and destroyed on return.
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
    // A failed authorisation returns no token and leaves the fields unchanged. Nothing is stored
    // until "Salveaza".
    if (token)
        ShowToken(*token);
}

void SettingsTab::btnActualizareClick()
{
    const std::optional<OAuth2Token> token =
        RefreshOAuth2Token(m_main, EditedClient(), edtNewRefreshToken->text(), false);
    // No token leaves the fields as they were.
    if (token)
        ShowToken(*token);
}

void SettingsTab::btnRevocareClick()
{
    // After revocation all four token fields are cleared in the edits only; the stored token
    // changes on "Salveaza".
    if (RevokeOAuth2Token(m_main, EditedClient(), edtAccessToken->text()))
        ShowToken({});
}

// --- key filters ------------------------------------------------------------------------------

namespace {
bool IsEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}
} // namespace

bool SettingsTab::pkcs11pinKeyDown(int key)
{
    // While startupFlag is non-zero the key is not consumed and reaches the edit.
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
    // Token-group keys are handled first. Returning true consumes the key, and false lets the
    // field receive it.
    if (event->type() == QEvent::KeyPress && (watched == pkcs11pin || watched == pkcs11file || watched == pcks11Auth)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (watched == pkcs11pin)
            return pkcs11pinKeyDown(key);
        if (watched == pkcs11file)
            return pkcs11fileKeyDown(key);
        return pcks11AuthKeyDown(key);
    }
    // Non-key events, and keys in any widget other than the two numeric edits, go to the base
    // filter.
    if (event->type() != QEvent::KeyPress || (watched != eFzile && watched != eFPrimite))
        return QWidget::eventFilter(watched, event);
    auto* edit = static_cast<QLineEdit*>(watched);
    const auto* key = static_cast<QKeyEvent*>(event);
    QChar ch;
    // Backspace is passed to NumericKeyPress as character 8. Other non-printable keys, such as the
    // arrows, are not filtered.
    if (key->key() == Qt::Key_Backspace)
        ch = QChar(8);
    else if (!key->text().isEmpty() && key->text().at(0).isPrint())
        ch = key->text().at(0);
    else
        return false; // navigation and editing keys pass
    // For eFzile a character that MessageListDaysAccepts refuses is consumed, and the text stays
    // unchanged.
    if (watched == eFzile && !MessageListDaysAccepts(edit->text(), ch))
        return true;
    NumericEditState state;
    state.text = edit->text();
    state.cursor = edit->cursorPosition();
    // With no selection, the start is the cursor and the length is 0.
    state.selectionStart = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    state.selectionLength = int(edit->selectedText().size());
    const QString before = state.text;
    // NumericKeyPress may rewrite the state itself. pass means the edit should still handle the
    // key, so the filter returns false.
    const bool pass = NumericKeyPress(state, ch);
    if (state.text != before)
        edit->setText(state.text);
    // setText moves the cursor to the end, so the selection or cursor from the state is set again
    // afterwards.
    if (state.selectionLength > 0)
        edit->setSelection(state.selectionStart, state.selectionLength);
    else
        edit->setCursorPosition(state.cursor);
    return !pass;
}
