#pragma once

#include <functional>

#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QModelIndex>
#include <QString>
#include <QTimer>

#include "core/LastError.h"
#include "core/SettingsManager.h"
#include "services/VeskImporter.h"

class QCloseEvent;
class QLineEdit;
class QListWidgetItem;
class QPushButton;
class Streamer;

namespace Ui {
class ServerWindow;
}

// The Server Manager: edits a working copy of the settings store's server list and hands the
// whole copy back on Save && Close; every other way out reloads the stored list. The list
// column lives in ServerWindow.cpp, the form of the server shown and its checks in
// ServerWindowForm.cpp, the connection test in ServerWindowConnectionTest.cpp and the import
// of another program's servers in ServerWindowImport.cpp. Made once by the main window, with the main window as parent. GUI
// thread only.
class ServerWindow : public QDialog, public LastError
{
    Q_OBJECT

public:
    explicit ServerWindow(QWidget* parent = nullptr);
    // Stops and deletes a test client still under way.
    ~ServerWindow() override;

    // Seam for tests: the file prompt of the import (a file dialog by default; an empty result
    // means cancelled). An empty function restores the default.
    using FilePrompt = std::function<QString(QWidget* parent, const QString& caption, const QString& startFolder,
                                             const QString& filter)>;
    static void replaceFilePrompt(FilePrompt prompt);
    // The client of the connection test under way; null when none runs.
    Streamer* testStreamer() const { return m_testStreamer; }

    // Shows that record of the working copy, without checking or reading back the form; an
    // index outside the copy is recorded and changes nothing.
    void selectServerSettings(int serverIndex);
    void setSaveButtonEnabled(bool enabled);
    bool isSaveButtonEnabled() const;

signals:
    // Emitted once per Save && Close, after the store holds the new list and wrote its file.
    void serverSettingsChangedSignal();

public slots:
    // Escape ends here without a close event; it drops the edits like Cancel.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_largeAddServerButton_clicked();
    void on_sortAZButton_clicked();
    void on_sortZAButton_clicked();
    void on_addServerButton_clicked();
    void on_duplicateServerButton_clicked();
    void on_deleteServerButton_clicked();
    void on_saveButton_clicked();
    void on_cancelButton_clicked();
    void on_shoutcastShowHidePasswordButton_clicked();
    void on_icecastShowHidePasswordButton_clicked();
    void on_ravixLinkClientShowHidePasswordButton_clicked();
    // Qt 6.4 has no checkStateChanged; the state is a Qt::CheckState.
    void on_icecastEncryptionCheckBox_stateChanged(int state);
    void on_icecastLegacyCheckBox_stateChanged(int state);
    void on_icecastICYMetadataCheckBox_stateChanged(int state);
    void on_serverListWidget_itemChanged(QListWidgetItem* item);
    void on_serverRadioButtonGroup_idPressed(int buttonID);
    void on_serverListWidget_currentRowChanged(int newServerRow);
    void on_testConnectionButton_clicked();
    void on_importVESKServersButton_clicked();
    void serverListWidgetRowsMoved(const QModelIndex& parent, int start, int end, const QModelIndex& destination,
                                   int row);

private:
    // ServerWindow.cpp: the list column.
    void fillServerListWidget();
    void selectServerRow(int row);
    void appendServer(const SettingsManager::ServerSettings& server);
    void sortServers(bool isAscending);
    void revertToSavedList();
    void setEmptyState(bool isEmpty);
    bool isServerUsedByStation(const QString& serverName);
    QString validateServerName(const QString& name);
    bool isValidRow(int row) const { return row >= 0 && row < m_tempServerList.size(); }

    // ServerWindowForm.cpp: the form of the server shown.
    void readServerWidgets();
    void setServerWidgets();
    void clearServerWidgets();
    bool validateTabs();
    static bool stripHttpScheme(QString& address);
    void toggleEchoMode(QLineEdit* field, QPushButton* button);
    void hidePasswords();
    void showError(const QString& text);
    void showInformation(const QString& text);

    // ServerWindowConnectionTest.cpp: the connection test. The record passed to the handlers
    // is the test's own copy of the form; only serverType and useEncryption are read.
    Streamer* buildIcecastTestClient(SettingsManager::ServerSettings& test);
    Streamer* buildShoutcastTestClient(SettingsManager::ServerSettings& test);
    Streamer* buildLinkTestClient(SettingsManager::ServerSettings& test);
    void connectResultHandlers(Streamer* client, const SettingsManager::ServerSettings& test);
    // Ends the test of client when it is still the current one: false for a stale signal.
    bool claimTestResult(Streamer* client);
    void finishTest(Streamer* client, QMessageBox::Icon icon, const QString& title, const QString& text);
    void establishedHandler(Streamer* client, const SettingsManager::ServerSettings& test);
    void loginRefusedHandler(Streamer* client, int failedReason, const QString& serverResponse);
    void connectionLostHandler(Streamer* client, const SettingsManager::ServerSettings& test, int state);
    void timeoutHandler(Streamer* client, const SettingsManager::ServerSettings& test);
    void helloAcceptedHandler(Streamer* client);
    void helloRejectedHandler(Streamer* client, const QString& errorMessage);
    void discardTestClient();

    // ServerWindowImport.cpp: servers of another program's configuration file.
    void importServersFromFile();
    void mergeImportedServers();
    void reportNamesWithoutSection();
    void showImportBox(QMessageBox::Icon icon, const QString& text);
    void showImportError();

    Ui::ServerWindow* ui;
    // The client of the test under way, null when none runs; no parent, deleted by the dialog.
    Streamer* m_testStreamer = nullptr;
    // A Link test that got no answer to its hello ends here.
    QTimer m_linkTestTimer;
    SettingsManager* m_settingsManager;
    QList<SettingsManager::ServerSettings> m_tempServerList;
    // The record the form shows and is read back into; keeps its last value while the list
    // is empty.
    int m_currentRow = 0;
    // Looks for the default configuration file once, when the dialog is made.
    VeskImporter m_veskImporter;
    // Cleared by Save and Cancel just before they close, so the close does not revert again.
    bool m_revertOnClose = true;
};
