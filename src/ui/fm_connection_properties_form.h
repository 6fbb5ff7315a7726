#pragma once

#include <QButtonGroup>
#include <QDialog>
#include <QList>

#include "hostlink/internet_id_settings.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidgetItem;
class QSpinBox;
class TConnection;
class Ui_TConnectionPropertiesForm;

// The modal dialog in which the operator edits the settings of address-book
// connections. Its mode is fixed at construction:
// - default mode (no list): edits a working copy that becomes the options'
//   "default_connection", the starting point of every new connection;
// - single mode (one connection): edits that connection, name and address included;
// - multi-edit mode (several): writes a setting only when the operator changed its
//   widget (the dynamic property "modified").
// Nothing changes before OK: save() runs once, when the dialog is accepted, writes
// the fields under each connection's recordLock (the host link reads the address,
// the ID-server fields and the port from worker threads), posts the connections of
// synchronised books to their server and, in default mode or with "Set as default
// for new connections", stores the default without anything that belongs to one
// host alone (passwords, PIN, pinned certificate, "mac", version fields). The
// dialog does not own the edited connections and does not write book files.
//
// GUI thread only; the options' record lock is held while the default is stored.
class TConnectionPropertiesForm : public QDialog
{
    Q_OBJECT

public:
    // Navigation entries keep their page index under this role.
    static constexpr int PageRole = Qt::UserRole + 10;
    enum Page {
        PageGeneral = 0,
        PageSecurity,
        PageAuthorization,
        PageInternetId,
        PageNetwork,
        PageRmScrMode,
        PageQuality,
        PageAdditional,
        PageCursor,
        PageKeyboard
    };
    // "Flags" bits of the Additional page; the others are kept as they are.
    static constexpr unsigned FlagBlankScreen = 0x01;
    static constexpr unsigned FlagLockControl = 0x02;
    static constexpr unsigned FlagCaptureAlpha = 0x04;
    static constexpr unsigned FlagDisableAero = 0x10;
    static constexpr unsigned FlagRemoveWallpaper = 0x20;
    static constexpr unsigned FlagLockOnDisconnect = 0x40;

    // A null list selects default mode; callers pass a non-empty list otherwise.
    TConnectionPropertiesForm(QList<TConnection*>* list, QWidget* parent = nullptr);
    ~TConnectionPropertiesForm() override;
    TConnectionPropertiesForm(const TConnectionPropertiesForm&) = delete;
    TConnectionPropertiesForm& operator=(const TConnectionPropertiesForm&) = delete;

    bool isDefaultMode() const { return defaultMode; }
    bool isMultiEdit() const { return multiEdit; }
    const QList<TConnection*>& editedConnections() const { return connections; }
    const TInternetIdSettings& internetIdSettings() const { return idSettings; }
    static bool isWidgetModified(QObject& aWidget);

    Ui_TConnectionPropertiesForm* ui; // owned
    QButtonGroup viewModeGroup;
    QButtonGroup colorGroup;
    QButtonGroup localCursorGroup;
    QButtonGroup remoteCursorGroup;
    QButtonGroup keyboardGroup;

public slots:
    void widgetChangedHandler(QObject& aWidget);

private slots:
    void on_lwNavigation_currentItemChanged(QListWidgetItem* current, QListWidgetItem* previous);
    void on_pbChangeIdServer_clicked();
    void on_pbChangeInternetId_clicked();
    void on_pbProxy_clicked();
    void on_pbResetPort_clicked();
    void on_rbDirectConnection_clicked();
    void on_rbInternetConnection_clicked();
    void on_buttonBox_clicked(QAbstractButton* button);
    void on_cbEnableFpsLimit_clicked();

private:
    void initNavList();
    void initButtonGroups();
    void initModificationAlert();
    void setWidgetModificationHandler(QCheckBox& aWidget, QGroupBox* aGroup);
    void setWidgetModificationHandler(QLineEdit& aWidget, QGroupBox* aGroup);
    void setWidgetModificationHandler(QComboBox& aWidget, QGroupBox* aGroup);
    void setWidgetModificationHandler(QSpinBox& aWidget, QGroupBox* aGroup);
    void setWidgetModificationHandler(QButtonGroup& aGroup);
    void updateUi();
    void load();
    void save();
    void editIdSettings();
    void saveConnection(TConnection& connection);
    void storeDefaultConnection(TConnection& connection);
    // Whether a field is to be written: always, except in multi-edit mode where its
    // widget must carry the mark.
    bool writes(QObject& aWidget) const;

    bool defaultMode = false;
    bool multiEdit = false;
    QList<TConnection*> connections;
    TConnection* workingCopy = nullptr; // owned
    TInternetIdSettings idSettings;
    bool idSettingsChanged = false;
};
