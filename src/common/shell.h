#pragma once

#include <optional>

#include <QString>
#include <QStringList>

// What a save-file picker shows.
struct SaveFileRequest
{
    QString name;          // the dialog's designer name ("sdODS")
    QString caption;       // its title; empty for the default one
    QString filter;        // "Open document spreadsheet (*.ods)"
    QString defaultSuffix; // added to a name typed without one ("ods")
    QString proposedName;  // the file name filled in at the start
    bool confirmOverwrite = true;
};

// The narrow interface between the operations of every subsystem and the window.
// The application implements it with real widgets; tests implement it with a recorder
// that answers questions from a script. No operation includes a widget header.
class Shell
{
public:
    virtual ~Shell() = default;

    // First panel of the status bar. An empty text clears it.
    virtual void SetStatusText(const QString& text) = 0;
    // Modal message box with an OK button, captioned with the application title.
    virtual void ShowMessage(const QString& text) = 0;
    // Yes/No question; `defaultYes` false makes No the default button.
    virtual bool AskYesNo(const QString& caption, const QString& text, bool defaultYes = false) = 0;
    // The same question in a box without an icon.
    virtual bool AskYesNoPlain(const QString& caption, const QString& text, bool defaultYes = false)
    {
        return AskYesNo(caption, text, defaultYes);
    }

    // Busy state: the progress bar is visible. Not counted: one EndBusy ends it.
    virtual void BeginBusy(int maximum) = 0;
    virtual void EndBusy() = 0;
    virtual bool IsBusy() const = 0;
    virtual void StepIt() = 0;

    // Lets the window handle its pending events once.
    virtual void ProcessMessages() = 0;

    // PIN prompt; nullopt when cancelled. The caller clears the returned text after use.
    virtual std::optional<QString> AskPin(const QString& caption, const QString& prompt) = 0;
    // A modal picker of one option among several; -1 when cancelled.
    virtual int PickOption(const QString& caption, const QStringList& options, int current) = 0;

    // A save-file picker; the chosen path, or an empty text when cancelled.
    virtual QString AskSaveFileName(const SaveFileRequest& request)
    {
        (void)request;
        return {};
    }
    // A folder picker named `name` (the designer name, "sdXml") titled `title`; the chosen folder,
    // or an empty text when cancelled.
    virtual QString AskFolder(const QString& name, const QString& title)
    {
        (void)name;
        (void)title;
        return {};
    }

    // A lasting sign in the status bar beside the status text (sending stopped, and why): it stays,
    // whatever status texts come and go, until replaced, or cleared by an empty text.
    virtual void SetStatusSign(const QString& text) { (void)text; }

    // A system notification named `name` (or the desktop alert where notifications are missing).
    virtual void Notify(const QString& name, const QString& text) = 0;
    // Whether the main window is on screen: while it is hidden in the tray, background work
    // reports through notifications, never through a modal box nobody sees.
    virtual bool WindowShown() const { return true; }

    // The main window's caption, and its own one ("Tivra eFactura v1.0") that a scan puts back.
    // A shell without a window has neither.
    virtual void SetCaption(const QString& caption) { (void)caption; }
    virtual QString StandardCaption() const { return {}; }
    // The status-polling timer (tmStareMesaj): stopped while a folder scan runs, re-armed after it.
    // A shell without a window has none.
    virtual void SetStatusTimerEnabled(bool enabled) { (void)enabled; }
};
