#pragma once

#include <QDialog>

#include "bookserver/sync_server_connect.h"

class Ui_TSyncServerAddEdit;

// The server editor: name, address, port and IPv6 flag of one address-book server
// record, and the fingerprint of the certificate pinned in it. Works on a copy; the
// caller takes editedServer over when exec() returned Accepted. Cancel writes nothing.
//
// Threads: GUI thread only.
class TSyncServerAddEdit : public QDialog
{
    Q_OBJECT

public:
    // server: the record to edit, or null for a new one.
    TSyncServerAddEdit(TSyncServerConnect* server, QWidget* parent);
    ~TSyncServerAddEdit() override;
    TSyncServerAddEdit(const TSyncServerAddEdit&) = delete;
    TSyncServerAddEdit& operator=(const TSyncServerAddEdit&) = delete;

    TSyncServerConnect editedServer;
    bool isNew = true;
    Ui_TSyncServerAddEdit* ui = nullptr;

private slots:
    void on_buttonBox_accepted();
    void on_leName_textEdited(const QString& arg1);
    void on_leAddress_textEdited(const QString& arg1);

private:
    void load();
    void save();
    void updateUi();
    void showWholeFingerprint();
};
