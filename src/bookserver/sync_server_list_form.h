#pragma once

#include <functional>

#include "bookserver/sync_server_connect_context.h"
#include "foundations/modal_main_window.h"

class QCloseEvent;
class QKeyEvent;
class QMessageBox;
class QTreeWidgetItem;
class TSyncServerAddEdit;
class TSyncServerConnect;
class Ui_TSyncServerListForm;

// The server manager: adds, edits and removes address-book servers on a copy of a
// server list. Nothing reaches the caller's list unless the window was closed with OK
// (dialogResult 1); the caller then merges editedContext back with assignServers.
//
// Threads: GUI thread only. The copy's records never have a connection.
class TSyncServerListForm : public TModalMainWindow
{
    Q_OBJECT

public:
    static constexpr int ServerIdRole = Qt::UserRole + 10;

    TSyncServerListForm(TSyncServerConnectContext& source, QWidget* parent);
    ~TSyncServerListForm() override;
    TSyncServerListForm(const TSyncServerListForm&) = delete;
    TSyncServerListForm& operator=(const TSyncServerListForm&) = delete;

    // The record of the current row, or null.
    TSyncServerConnect* getCurrentServer();

    TSyncServerConnectContext editedContext;
    // 1 after OK, 0 otherwise.
    int dialogResult = 0;
    Ui_TSyncServerListForm* ui = nullptr;

    // How the operator is asked. Tests replace these to answer without clicking; the
    // defaults run the removal question and the server editor with exec().
    std::function<int(QMessageBox&)> execBox;
    std::function<int(TSyncServerAddEdit&)> execEditor;

private slots:
    void on_actAddServer_triggered();
    void on_actEditServer_triggered();
    void on_actRemoveServer_triggered();
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();
    void on_twServers_itemActivated(QTreeWidgetItem* item, int column);
    void on_twServers_currentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void on_twServers_itemSelectionChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void syncList();
    void updateUi();
};
