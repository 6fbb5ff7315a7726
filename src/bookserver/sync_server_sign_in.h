#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class TSyncServerConnect;
class TSyncServerConnectContextOfViewer;
class TSyncServerListForm;
class Ui_TSyncServerSignIn;

// The sign-in dialog: user name, password, whether to save the password and to sign
// in automatically, and the server of the list to sign in to. It changes nothing but
// the order of the server list and, through "Servers...", its contents; the caller
// reads selectedServer and the fields after exec() returned Accepted.
//
// Threads: GUI thread only. selectedServer is looked up when the dialog is accepted,
// so it names a record of the context's list as it is then.
class TSyncServerSignIn : public QDialog
{
    Q_OBJECT

public:
    TSyncServerSignIn(QWidget* parent, TSyncServerConnectContextOfViewer& context,
                      QString preselectedId);
    ~TSyncServerSignIn() override;
    TSyncServerSignIn(const TSyncServerSignIn&) = delete;
    TSyncServerSignIn& operator=(const TSyncServerSignIn&) = delete;

    // Sorts the context's list by caption, lists it and selects the preselected server.
    void load();
    void updateUi();

    // The fields as typed, for the caller after acceptance.
    QString userName() const;
    QString password() const;
    bool savePasswordChecked() const;
    bool autoSignInChecked() const;

    TSyncServerConnectContextOfViewer& context;
    QString preselectedId;
    TSyncServerConnect* selectedServer = nullptr;
    Ui_TSyncServerSignIn* ui = nullptr;

    // Runs the server manager; tests replace it to work the window without clicking.
    std::function<void(TSyncServerListForm&)> showServerManager;

private slots:
    void on_leUsername_textEdited(const QString& text);
    void on_lePassword_textEdited(const QString& text);
    void on_cbSavePassword_stateChanged(int state);
    void on_comboBox_currentIndexChanged(int index);
    void on_pbServers_clicked();
    void on_TSyncServerSignIn_accepted();
};
