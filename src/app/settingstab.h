#pragma once

#include <functional>

#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
struct MainContext;
struct OAuth2Client;
struct OAuth2Token;
class TfWb;

// What the settings tab asks of the main window. Any hook may be left empty.
struct SettingsHooks
{
    std::function<void()> stopBackgroundWork; // stop both watchers, tmStareMesaj and tmSync
    std::function<void(const QString& eFPath, const QString& eTPath)> startWatchers; // "" = leave stopped
    std::function<void()> scanInvoiceFolder;                                         // ScanInvoiceFolder
    std::function<void()> countTransportFiles;                                       // eTransNotifChanged
    std::function<void(int ms)> setSyncInterval; // sets tmSync's interval and enables it; 0 = never fires
    std::function<void(bool)> setUpdateTimerEnabled;
    std::function<void()> showEFacturaTab;
    // Additions (optional):
    std::function<int()> syncIntervalMs;             // tmSync's current interval (default 300000)
    std::function<void(bool)> setSentRefreshVisible; // Button10 under the sent list
    std::function<bool()> loadAfterAdd;              // the e-Transport tab's "Incarca imediat dupa adaugare"
    std::function<void()> openCompanies;             // Button21: the companies window
    std::function<void()> pickTokenLibrary;          // Button4; without it the tab's own picker
    std::function<void()> closeCertStorage;          // without it the tab closes the certificate storage
    // The tab's busy state: the progress bar at 0 of 1 without disabling the tabs or the quit
    // button. Without it the tab begins the ordinary busy state.
    std::function<void()> beginBusyKeepTabs;
};

// The "Configurari" tab: folders, day count, synchronisation interval, yes/no options, the
// PKCS#11 token row and the OAuth2 client data and tokens.
class SettingsTab : public QWidget
{
    Q_OBJECT
public:
    SettingsTab(MainContext& main, SettingsHooks hooks, QWidget* parent = nullptr);
    ~SettingsTab() override;

    void LoadSettings();
    void SaveSettings();
    void ApplySettings();
    void StopBackgroundWork();
    void ConfigurariShow();
    void ConfigurariHide();

    // Buttons.
    void salveazaClick();
    void renuntaClick();
    void Button1Click();
    void Button3Click();
    void Button4Click();
    void Button21Click();
    void Button51Click();
    void btnAutorizareClick();
    void btnActualizareClick();
    void btnRevocareClick();
    void edtClientIDChange();
    // Keyboard moves in the token group, once start-up has finished: Enter in the PIN edit and
    // Esc in the library edit go to the check box; on the check box Enter goes to the library
    // edit and Esc to the PIN edit. True when the key moved the focus.
    bool pkcs11pinKeyDown(int key);
    bool pkcs11fileKeyDown(int key);
    bool pcks11AuthKeyDown(int key);

    // The browser window used by "Autorizare" (the main window's fWb); tests may replace it.
    void SetBrowser(TfWb* browser) { m_browser = browser; }

    // Controls, named as the window's design names them (tests drive them).
    QLineEdit* eFPath = nullptr;
    QPushButton* Button1 = nullptr; // "..." beside eFPath
    QCheckBox* cbSubDir = nullptr;
    QPushButton* Button21 = nullptr; // "Coduri fiscale pentru transmitere si primire"
    QLineEdit* eFzile = nullptr;
    QGroupBox* eTransportGroup = nullptr;
    QLineEdit* eTPath = nullptr;
    QPushButton* Button3 = nullptr; // "..." beside eTPath
    QLineEdit* pkcs11pin = nullptr;
    QCheckBox* pcks11Auth = nullptr;
    QLineEdit* pkcs11file = nullptr;
    QPushButton* Button4 = nullptr; // "..." beside pkcs11file: the library picker
    QLineEdit* edtClientID = nullptr;
    QLineEdit* edtClientSecret = nullptr;
    QLineEdit* edtCallbackURL = nullptr;
    QLineEdit* edtAccessToken = nullptr;
    QLineEdit* edtExpiration = nullptr;
    QLineEdit* edtTokenType = nullptr;
    QLineEdit* edtNewRefreshToken = nullptr;
    QPushButton* btnAutorizare = nullptr;
    QPushButton* btnActualizare = nullptr;
    QPushButton* btnRevocare = nullptr;
    QPushButton* Button51 = nullptr;
    QCheckBox* cbStart = nullptr;
    QComboBox* thCb = nullptr;
    QCheckBox* cbUpdate = nullptr;
    QCheckBox* cbSaveFilters = nullptr;
    QLineEdit* eFPrimite = nullptr;
    QCheckBox* cbDescarc = nullptr;
    QPushButton* renunta = nullptr;
    QPushButton* salveaza = nullptr;

private:
    void BuildUi();
    // The steps of BuildUi, in its order: each group of the scrolled column, the bottom row, the
    // commands' connections.
    QGroupBox* BuildEFacturaGroup(QWidget* body);
    QGroupBox* BuildETransportGroup(QWidget* body);
    QGroupBox* BuildTokenGroup(QWidget* body);
    QGroupBox* BuildOAuth2Group(QWidget* body);
    QGroupBox* BuildGeneralGroup(QWidget* body);
    QHBoxLayout* BuildBottomRow();
    void ConnectCommands();
    void ShowTokenRow();
    void SetTokenField(const QString& field, const QVariant& value);
    void ShowToken(const OAuth2Token& token);
    OAuth2Client EditedClient() const;
    int DefaultSyncMinutes() const;
    // Runs a button's work; an error is logged and shown, never thrown out of the slot.
    void Guarded(const std::function<void()>& work);
    bool eventFilter(QObject* watched, QEvent* event) override;

    MainContext& m_main;
    SettingsHooks m_hooks;
    TfWb* m_browser = nullptr;
    bool m_loadingToken = false;
};
