/*
 * Edits the settings of address-book connections in one of three modes fixed by the constructor:
 * default mode edits a working copy, single mode edits one connection, and multi-edit edits
 * several at once. The constructor builds the button groups and a navigation list filtered by
 * mode, then load() fills the widgets. In multi-edit mode load() instead arms a "modified" mark on
 * each field widget, and save() writes only marked fields. idSettings is shared by all steps:
 * load() reads it, editIdSettings() replaces it, and saveConnection() writes it back. save() runs
 * only from the accepted signal, writes each record under its recordLock, posts each book's
 * connections to the connection manager and may store the default record.
 */
#include "ui/fm_connection_properties_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <iterator>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "catalogue/opts.h"
#include "foundations/global_viewer.h"
#include "ui/fm_internet_id_settings_form.h"
#include "ui_fm_connection_properties_form.h"

namespace {

// Name of the dynamic property that widgetChangedHandler sets and isWidgetModified reads. In
// multi-edit mode, writes() skips every widget that does not carry it as true.
const char* const ModifiedProperty = "modified";

// Selects the button with this id, or none when the group has no such button.
void selectButton(QButtonGroup& group, int id)
{
    // button() returns null for an unknown id. Both -1 from the button-group modification handler
    // and a stored mode outside the group (for example cursor mode 7 in a three-button group)
    // reach the clearing path below.
    if (QAbstractButton* button = group.button(id)) {
        button->setChecked(true);
        return;
    }
    // An exclusive group keeps one button checked; to show no choice it must let go.
    group.setExclusive(false);
    for (QAbstractButton* each : group.buttons())
        each->setChecked(false);
    group.setExclusive(true);
}

// Only the given bit changes. For example, flags 0x15 with bit 0x04 and on false gives 0x11.
void setFlag(unsigned& flags, unsigned bit, bool on)
{
    flags = on ? (flags | bit) : (flags & ~bit);
}

// "ColorDepth" codes in the order of colorGroup's ids.
const TCommonUtils::TVclPixelFormat ColorCodes[] = {TCommonUtils::pf1bit, TCommonUtils::pf4bit,
                                                    TCommonUtils::pf8bit, TCommonUtils::pf16bit,
                                                    TCommonUtils::pf24bit};

// Inverse of ColorCodes. pf16bit has no case of its own, falls to the default, and gets id 3,
// which is ColorCodes[3]. So each of the five listed codes survives a load and save unchanged.
int colorIdOf(TCommonUtils::TVclPixelFormat code)
{
    switch (code) {
    case TCommonUtils::pf1bit:
        return 0;
    case TCommonUtils::pf4bit:
        return 1;
    case TCommonUtils::pf8bit:
        return 2;
    case TCommonUtils::pf24bit:
        return 4;
    default:
        // 0, 15 bits and unknown codes are offered as 16 bits.
        return 3;
    }
}

} // namespace

// The dialog keeps copies of the caller's pointers but does not own those connections. Connecting
// accepted to save() means the records change only on OK, never on Cancel or on closing the frame.
TConnectionPropertiesForm::TConnectionPropertiesForm(QList<TConnection*>* list, QWidget* parent)
    : QDialog(parent), ui(new Ui_TConnectionPropertiesForm())
{
    ui->setupUi(this);
    connect(this, &QDialog::accepted, this, &TConnectionPropertiesForm::save);
    initButtonGroups();

    // A working copy is created in every mode. In multi-edit mode load() reads the ID-server
    // fields from it, so the dialog starts from the reset options rather than from any one
    // selected connection.
    workingCopy = new TConnection();
    TConnectionManager::resetConnectionOptions(*workingCopy);

    // A null list makes the working copy the only edited connection. A non-null empty list gives
    // single mode with nothing loaded, because load() returns at once.
    if (!list) {
        defaultMode = true;
        connections.append(workingCopy);
    } else {
        connections = *list;
        multiEdit = connections.size() > 1;
    }
    // The "Set as default" box is used by save() only in single mode. Default mode always stores
    // the default, and multi-edit never does.
    ui->cbSetDefault->setVisible(!defaultMode && !multiEdit);

    // Both calls need defaultMode and multiEdit already set: initNavList filters pages on them,
    // and load() chooses its source record and its multi-edit path from them.
    initNavList();
    load();

    if (defaultMode) {
        setWindowTitle(tr("Default connection properties"));
    } else if (multiEdit) {
        setWindowTitle(tr("Properties: selected connections - %1").arg(connections.size()));
    } else if (!connections.isEmpty()) {
        TConnection* connection = connections.first();
        // The caption is read under the record's lock, as every field of a record is read or
        // written in this dialog.
        QMutexLocker locker(connection->recordLock);
        setWindowTitle(tr("Properties: %1").arg(connection->Caption));
    }
    // button() returns null when the box has no Restore Defaults button, hence the check.
    if (QPushButton* restore = ui->buttonBox->button(QDialogButtonBox::RestoreDefaults))
        restore->setVisible(defaultMode);
}

// Only the working copy is deleted; the caller's connections are left alone.
TConnectionPropertiesForm::~TConnectionPropertiesForm()
{
    delete workingCopy;
    delete ui;
}

// --- set-up -------------------------------------------------------------------------

void TConnectionPropertiesForm::initButtonGroups()
{
    // Each button's id is its position in its list, and those ids are what gets stored. A
    // viewModeGroup id plus 1 becomes RenderMode, a colorGroup id indexes ColorCodes, and the
    // cursor and keyboard ids are stored as they are.
    const struct
    {
        QButtonGroup& group;
        QList<QAbstractButton*> buttons;
    } groups[] = {
        {viewModeGroup, {ui->rbNormal, ui->rbStretch, ui->rbFullscreen, ui->rbFullscreenStretch}},
        {colorGroup, {ui->rbColor1, ui->rbColor4, ui->rbColor8, ui->rbColor16, ui->rbColor24}},
        {localCursorGroup,
         {ui->rbLocalCurRemoteShape, ui->rbLocalCurPoint, ui->rbLocalCurStandard}},
        {remoteCursorGroup, {ui->rbRemoteCurViewOnly, ui->rbRemoteCurAlways, ui->rbRemoteCurNever}},
        {keyboardGroup, {ui->rbKbdInputScanCode, ui->rbKbdInputUnicode}},
    };
    for (const auto& entry : groups) {
        entry.group.setExclusive(true);
        for (int id = 0; id < entry.buttons.size(); ++id)
            entry.group.addButton(entry.buttons[id], id);
    }
}

// Each entry gives its page's visibility in single mode and in the default and multi-edit modes.
// General appears only in single mode, Internet-ID only outside it, and every other page in all
// modes.
void TConnectionPropertiesForm::initNavList()
{
    const struct
    {
        const char* text;
        Page page;
        bool single;
        bool others;
    } entries[] = {
        {" General", PageGeneral, true, false},
        {" Security", PageSecurity, true, true},
        {" Authentication", PageAuthorization, true, true},
        {" Internet-ID", PageInternetId, false, true},
        {" Network", PageNetwork, true, true},
        {" Remote screen mode", PageRmScrMode, true, true},
        {" Quality", PageQuality, true, true},
        {" Additional properties", PageAdditional, true, true},
        {" Cursor", PageCursor, true, true},
        {" Keyboard", PageKeyboard, true, true},
    };
    const bool single = !defaultMode && !multiEdit;
    QListWidget* list = ui->lwNavigation;
    list->clear();
    for (const auto& entry : entries) {
        // For example, single mode drops the Internet-ID entry, while default and multi-edit mode
        // drop General.
        if (single ? !entry.single : !entry.others)
            continue;
        auto* item = new QListWidgetItem(QString::fromLatin1(entry.text), list);
        item->setData(PageRole, int(entry.page));
    }
    // Every row gets the first row's height plus 8 pixels. Row 0 always exists, because at least
    // nine entries pass the filter in every mode.
    const int height = list->sizeHintForRow(0) + 8;
    for (int row = 0; row < list->count(); ++row)
        list->item(row)->setSizeHint(QSize(list->sizeHintForColumn(0), height));
    // Making row 0 current fires currentItemChanged, whose slot shows its page: General in single
    // mode, Security otherwise.
    list->setCurrentRow(0);
}

// Called only from load() in multi-edit mode. Each listed widget is put into a neutral "no common
// value" state and its user-change signal is tied to the mark. The rate combo cbFpsLimit is not
// listed; the fps field is governed by cbEnableFpsLimit's mark.
void TConnectionPropertiesForm::initModificationAlert()
{
    for (QLineEdit* edit :
         {ui->leSinglePassword, ui->leUsrPwdUsername, ui->leUsrPwdPassword, ui->leComment})
        setWidgetModificationHandler(*edit, nullptr);
    for (QCheckBox* box : {ui->cbSaveSinglePassword, ui->cbSaveUsrPwdPass, ui->cbAutoLogon,
                           ui->cbAutoCheckOnlineStatus, ui->cbUseIPv6, ui->cbAdvMouseScroll,
                           ui->cbConstProportions, ui->cbEnableFpsLimit, ui->cbBlankScreen,
                           ui->cbLockControl, ui->cbDisableAero, ui->cbRemoveWallpaper,
                           ui->cbCaptureAlpha, ui->cbLockOnDisconnect, ui->cbLogoffDisconnect})
        setWidgetModificationHandler(*box, nullptr);
    setWidgetModificationHandler(*ui->cbAuthMethod, nullptr);
    setWidgetModificationHandler(*ui->sbHostPort, nullptr);
    setWidgetModificationHandler(*ui->sbSortOrder, nullptr);
    for (QButtonGroup* group :
         {&viewModeGroup, &colorGroup, &localCursorGroup, &remoteCursorGroup, &keyboardGroup})
        setWidgetModificationHandler(*group);
}

// The box starts partially checked to show no common value. Only clicked marks it, and a
// setCheckState from code does not emit clicked. Every call here passes a null aGroup, so the box
// itself is marked.
void TConnectionPropertiesForm::setWidgetModificationHandler(QCheckBox& aWidget, QGroupBox* aGroup)
{
    aWidget.setTristate(true);
    aWidget.setCheckState(Qt::PartiallyChecked);
    QObject* marked = aGroup ? static_cast<QObject*>(aGroup) : &aWidget;
    connect(&aWidget, &QCheckBox::clicked, this, [this, &aWidget, marked]() {
        // The first click moved the box from "partially" to ticked; from then on it
        // toggles like any box.
        if (aWidget.isTristate())
            aWidget.setTristate(false);
        widgetChangedHandler(*marked);
    });
}

// The field starts empty with a "Not modified" hint. textEdited fires only on typing, so once
// edited, even a field cleared back to empty is marked and writes an empty value.
void TConnectionPropertiesForm::setWidgetModificationHandler(QLineEdit& aWidget, QGroupBox* aGroup)
{
    aWidget.clear();
    aWidget.setPlaceholderText(tr("Not modified"));
    QObject* marked = aGroup ? static_cast<QObject*>(aGroup) : &aWidget;
    connect(&aWidget, &QLineEdit::textEdited, this, [this, &aWidget, marked]() {
        aWidget.setPlaceholderText(QString());
        widgetChangedHandler(*marked);
    });
}

// Index -1 shows no choice, and saveConnection skips a combo whose index is still below 0.
// activated fires only on the operator's choice.
void TConnectionPropertiesForm::setWidgetModificationHandler(QComboBox& aWidget, QGroupBox* aGroup)
{
    aWidget.setCurrentIndex(-1);
    QObject* marked = aGroup ? static_cast<QObject*>(aGroup) : &aWidget;
    connect(&aWidget, QOverload<int>::of(&QComboBox::activated), this,
            [this, marked]() { widgetChangedHandler(*marked); });
}

// The spin box keeps its value, and valueChanged also fires on setValue from code. So the Reset
// port button marks the port as modified too.
void TConnectionPropertiesForm::setWidgetModificationHandler(QSpinBox& aWidget, QGroupBox* aGroup)
{
    QObject* marked = aGroup ? static_cast<QObject*>(aGroup) : &aWidget;
    connect(&aWidget, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [this, marked]() { widgetChangedHandler(*marked); });
}

// The group is cleared, so checkedId() stays -1 until the operator clicks a button. saveConnection
// skips a group whose checkedId() is -1.
void TConnectionPropertiesForm::setWidgetModificationHandler(QButtonGroup& aGroup)
{
    selectButton(aGroup, -1);
    connect(&aGroup, &QButtonGroup::idClicked, this,
            [this, &aGroup]() { widgetChangedHandler(aGroup); });
}

void TConnectionPropertiesForm::widgetChangedHandler(QObject& aWidget)
{
    aWidget.setProperty(ModifiedProperty, true);
}

// An object that was never marked returns an invalid QVariant, which reads as not modified.
bool TConnectionPropertiesForm::isWidgetModified(QObject& aWidget)
{
    const QVariant mark = aWidget.property(ModifiedProperty);
    return mark.isValid() && mark.toBool();
}

bool TConnectionPropertiesForm::writes(QObject& aWidget) const
{
    return !multiEdit || isWidgetModified(aWidget);
}

// --- what the operator sees ---------------------------------------------------------

void TConnectionPropertiesForm::updateUi()
{
    // For example, with a custom server the label reads "Internet-ID Server: <server> [<port>]";
    // otherwise the server shows as "default".
    QString server = QStringLiteral("default");
    if (idSettings.use_custom_inet_server)
        server = idSettings.inet_server + QStringLiteral(" [") +
                 QString::number(idSettings.inet_id_port) + QLatin1Char(']');
    const QString text = tr("Internet-ID Server: %1").arg(server);
    ui->lbIdServer1->setText(text);
    ui->lbIdServer2->setText(text);

    // The address and ID fields are used only in single mode. Their enabled state follows the
    // connection-kind radio buttons.
    if (!defaultMode && !multiEdit) {
        ui->leIpAddress->setEnabled(ui->rbDirectConnection->isChecked());
        const bool byId = ui->rbInternetConnection->isChecked();
        ui->leId->setEnabled(byId);
        ui->pbChangeIdServer->setEnabled(byId);
    }
    // A partially checked box reads as checked.
    ui->cbFpsLimit->setEnabled(ui->cbEnableFpsLimit->checkState() != Qt::Unchecked);
}

void TConnectionPropertiesForm::load()
{
    // Empty only for a non-null empty list; the widgets then keep their designer values.
    if (connections.isEmpty())
        return;
    // Default and multi-edit modes read from the working copy, single mode from the edited
    // connection.
    TConnection& source = (defaultMode || multiEdit) ? *workingCopy : *connections.first();
    {
        QMutexLocker locker(source.recordLock);
        source.readIdSettings(idSettings);
    }
    if (multiEdit) {
        initModificationAlert();
        updateUi();
        return;
    }

    const QString password = source.password();
    const QString userPassword = source.myUserPassword();
    QMutexLocker locker(source.recordLock);
    if (!defaultMode) {
        ui->leCaption->setText(source.Caption);
        ui->rbDirectConnection->setChecked(!source.use_internet_id);
        ui->rbInternetConnection->setChecked(source.use_internet_id);
        ui->leIpAddress->setText(source.PeerHost);
        ui->leId->setText(source.peer_id);
    }
    ui->leSinglePassword->setText(password);
    ui->cbSaveSinglePassword->setChecked(source.SavePass);
    ui->leUsrPwdUsername->setText(source.my_user_name);
    ui->leUsrPwdPassword->setText(userPassword);
    ui->cbSaveUsrPwdPass->setChecked(source.my_user_save_password);

    // An out-of-range kind is shown as index 0. For example, a stored 9 in a four-item combo is
    // shown, and then saved on OK, as 0.
    const int method = source.priority_auth_kind;
    ui->cbAuthMethod->setCurrentIndex(method >= 0 && method < ui->cbAuthMethod->count() ? method
                                                                                        : 0);
    ui->cbAutoLogon->setChecked(source.AutoLogin);
    ui->cbAutoCheckOnlineStatus->setChecked(source.auto_status_check);

    ui->sbHostPort->setValue(source.Port);
    ui->cbUseIPv6->setChecked(source.use_ip_v_6);

    // RenderMode 2..4 selects ids 1..3, and any other value selects id 0. save() writes id + 1, so
    // a stored 0 or 7 comes back as 1.
    const int mode = source.RenderMode;
    selectButton(viewModeGroup, mode >= 2 && mode <= 4 ? mode - 1 : 0);
    ui->cbAdvMouseScroll->setChecked(source.AdvMouseSroll);
    ui->cbConstProportions->setChecked(source.ConstProportions);

    selectButton(colorGroup, colorIdOf(source.ColorDepth));
    // The box is ticked when a limit is stored. A rate that is not among the combo's items gives
    // index -1, and save() then keeps the stored fps.
    ui->cbEnableFpsLimit->setChecked(source.fps > 0);
    ui->cbFpsLimit->setCurrentIndex(ui->cbFpsLimit->findText(QString::number(source.fps)));

    // Only the six bits that have a box are shown; save() keeps the others.
    const unsigned flags = source.Flags;
    ui->cbBlankScreen->setChecked(flags & FlagBlankScreen);
    ui->cbLockControl->setChecked(flags & FlagLockControl);
    ui->cbDisableAero->setChecked(flags & FlagDisableAero);
    ui->cbRemoveWallpaper->setChecked(flags & FlagRemoveWallpaper);
    ui->cbCaptureAlpha->setChecked(flags & FlagCaptureAlpha);
    ui->cbLockOnDisconnect->setChecked(flags & FlagLockOnDisconnect);
    ui->cbLogoffDisconnect->setChecked(source.logoff_on_disconnect);
    ui->leComment->setText(source.comment);
    ui->sbSortOrder->setValue(source.sort_order);

    // Mode values are button ids. An unknown value shows no choice, and save() leaves the stored
    // mode as it is until the operator picks one.
    selectButton(localCursorGroup, source.LocalCursorMode);
    selectButton(remoteCursorGroup, source.RemoteCursorMode);
    selectButton(keyboardGroup, source.keyboard_input_model);
    // updateUi reads only the widgets and idSettings, so the record's lock is released first.
    locker.unlock();
    updateUi();
}

// --- OK -------------------------------------------------------------------------------

void TConnectionPropertiesForm::save()
{
    // In default mode the only connection is the working copy.
    for (TConnection* connection : qAsConst(connections))
        saveConnection(*connection);

    // No book is posted in default mode. Books are grouped in first-seen order, and a pointer
    // repeated in the list is posted once. For example, connections A in b1, B in b2 and C in b1
    // give a post of b1 with [A, C], then b2 with [B].
    if (!defaultMode && GlobalViewer::ConnectionManager) {
        // One post per book, with that book's connections in the dialog's order.
        QList<QString> books;
        for (TConnection* connection : qAsConst(connections)) {
            if (!books.contains(connection->ab_id))
                books.append(connection->ab_id);
        }
        for (const QString& book : qAsConst(books)) {
            QList<TConnection*> ofBook;
            for (TConnection* connection : qAsConst(connections)) {
                if (connection->ab_id == book && !ofBook.contains(connection))
                    ofBook.append(connection);
            }
            QList<TGroup*> noGroups;
            GlobalViewer::ConnectionManager->postAddEditEntities(book, ofBook, noGroups);
        }
    }
    // connections.first() below needs a non-empty list.
    if (connections.isEmpty())
        return;
    // In default mode the first connection is the working copy; in single mode it is the edited
    // connection.
    if (defaultMode || (!multiEdit && ui->cbSetDefault->isChecked()))
        storeDefaultConnection(*connections.first());
}

// The ID settings are written first so that in single mode the General page's connection kind,
// written after them, wins. The passwords are written last, after the lock is released.
void TConnectionPropertiesForm::saveConnection(TConnection& c)
{
    const bool single = !defaultMode && !multiEdit;
    {
        // The host link reads the address, port and ID-server fields from its own
        // threads under this lock.
        QMutexLocker locker(c.recordLock);
        // In default and single mode idSettings was loaded from the same record, so writing it
        // changes nothing unless it was edited. In multi-edit mode every connection keeps its own
        // server unless the operator accepted the ID-server dialog.
        if (!multiEdit || idSettingsChanged) {
            // Only the server settings: each connection keeps its own kind (single mode
            // takes it from the General page below).
            const bool useInternetId = c.use_internet_id;
            c.applyIdSettings(idSettings, false);
            c.use_internet_id = useInternetId;
        }
        if (single) {
            c.Caption = ui->leCaption->text();
            c.use_internet_id = ui->rbInternetConnection->isChecked();
            c.PeerHost = ui->leIpAddress->text();
            c.peer_id = ui->leId->text();
        }

        if (writes(*ui->cbSaveSinglePassword))
            c.SavePass = ui->cbSaveSinglePassword->isChecked();
        if (writes(*ui->leUsrPwdUsername))
            c.my_user_name = ui->leUsrPwdUsername->text();
        if (writes(*ui->cbSaveUsrPwdPass))
            c.my_user_save_password = ui->cbSaveUsrPwdPass->isChecked();

        // Index -1 (multi-edit mode, no choice made) writes nothing.
        if (writes(*ui->cbAuthMethod) && ui->cbAuthMethod->currentIndex() >= 0)
            c.priority_auth_kind = ui->cbAuthMethod->currentIndex();
        if (writes(*ui->cbAutoLogon))
            c.AutoLogin = ui->cbAutoLogon->isChecked();
        if (writes(*ui->cbAutoCheckOnlineStatus))
            c.auto_status_check = ui->cbAutoCheckOnlineStatus->isChecked();

        if (writes(*ui->sbHostPort))
            c.Port = ui->sbHostPort->value();
        if (writes(*ui->cbUseIPv6))
            c.use_ip_v_6 = ui->cbUseIPv6->isChecked();

        // The reverse of load's mapping: ids 0..3 become RenderMode 1..4.
        if (writes(viewModeGroup) && viewModeGroup.checkedId() >= 0)
            c.RenderMode = viewModeGroup.checkedId() + 1;
        if (writes(*ui->cbAdvMouseScroll))
            c.AdvMouseSroll = ui->cbAdvMouseScroll->isChecked();
        if (writes(*ui->cbConstProportions))
            c.ConstProportions = ui->cbConstProportions->isChecked();

        const int colorId = colorGroup.checkedId();
        // colorId is -1 when nothing is chosen; the bounds check also keeps it inside ColorCodes.
        if (writes(colorGroup) && colorId >= 0 && colorId < int(std::size(ColorCodes)))
            c.ColorDepth = ColorCodes[colorId];
        // Without a chosen rate the stored limit stays, whatever the box says.
        if (writes(*ui->cbEnableFpsLimit) && ui->cbFpsLimit->currentIndex() >= 0)
            c.fps = ui->cbEnableFpsLimit->isChecked() ? ui->cbFpsLimit->currentText().toInt() : 0;

        // Starting from the stored flags keeps bits that have no box. For example, stored 0x09
        // with every box unticked in single mode becomes 0x08.
        unsigned flags = c.Flags;
        const struct
        {
            QCheckBox* box;
            unsigned bit;
        } flagBoxes[] = {
            {ui->cbBlankScreen, FlagBlankScreen},   {ui->cbLockControl, FlagLockControl},
            {ui->cbDisableAero, FlagDisableAero},   {ui->cbRemoveWallpaper, FlagRemoveWallpaper},
            {ui->cbCaptureAlpha, FlagCaptureAlpha}, {ui->cbLockOnDisconnect, FlagLockOnDisconnect}};
        for (const auto& entry : flagBoxes) {
            if (writes(*entry.box))
                setFlag(flags, entry.bit, entry.box->isChecked());
        }
        c.Flags = flags;
        if (writes(*ui->cbLogoffDisconnect))
            c.logoff_on_disconnect = ui->cbLogoffDisconnect->isChecked();
        if (writes(*ui->leComment))
            c.comment = ui->leComment->text();
        if (writes(*ui->sbSortOrder))
            c.sort_order = ui->sbSortOrder->value();

        if (writes(localCursorGroup) && localCursorGroup.checkedId() >= 0)
            c.LocalCursorMode = localCursorGroup.checkedId();
        if (writes(remoteCursorGroup) && remoteCursorGroup.checkedId() >= 0)
            c.RemoteCursorMode = remoteCursorGroup.checkedId();
        if (writes(keyboardGroup) && keyboardGroup.checkedId() >= 0)
            c.keyboard_input_model = keyboardGroup.checkedId();
    }
    // The setters encrypt outside the record's lock and take it to store.
    if (writes(*ui->leSinglePassword))
        c.setPassword(ui->leSinglePassword->text());
    if (writes(*ui->leUsrPwdPassword))
        c.setMyUserPassword(ui->leUsrPwdPassword->text());
}

// The default is built from a local copy, so the edited connection is not changed. Without options
// nothing is stored.
void TConnectionPropertiesForm::storeDefaultConnection(TConnection& connection)
{
    if (!GlobalViewer::Opt)
        return;
    // Every new connection starts from this record: what belongs to one host alone
    // (its secrets, its pinned certificate, what it reported of itself) stays with it.
    TConnection defaults;
    defaults.assign(connection);
    defaults.clearHostOwnFields();
    QByteArray text;
    defaults.serialize(text);
    // Only the store and the save run under the options' lock; the serialising above does not need
    // it.
    QMutexLocker locker(GlobalViewer::Opt->recordLock);
    GlobalViewer::Opt->default_connection = text;
    GlobalViewer::Opt->save(false);
}

// --- buttons ----------------------------------------------------------------------------

void TConnectionPropertiesForm::on_lwNavigation_currentItemChanged(QListWidgetItem* current,
                                                                   QListWidgetItem*)
{
    if (!current)
        return;
    // A null item, as on clearing the list, or an item without a valid page index is ignored. The
    // Page value is used directly as the stackedWidget index, so the pages must be in enum order.
    const QVariant page = current->data(PageRole);
    bool ok = false;
    const int index = page.toInt(&ok);
    if (!page.isValid() || !ok || index < 0 || index >= ui->stackedWidget->count())
        return;
    ui->stackedWidget->setCurrentIndex(index);
}

// The sub-dialog works on its own copy, so Cancel leaves idSettings as it was. Only an accept
// copies the result back and sets idSettingsChanged, which multi-edit save() needs before it
// writes the server fields.
void TConnectionPropertiesForm::editIdSettings()
{
    TInternetIdSettingsForm form(idSettings, this);
    if (form.exec() != QDialog::Accepted)
        return;
    idSettings.assign(form.settings);
    idSettingsChanged = true;
    updateUi();
}

void TConnectionPropertiesForm::on_pbChangeIdServer_clicked()
{
    editIdSettings();
}

void TConnectionPropertiesForm::on_pbChangeInternetId_clicked()
{
    editIdSettings();
}

void TConnectionPropertiesForm::on_pbProxy_clicked()
{
    QMessageBox::information(this, tr("Information"),
                             tr("It's not implemented in the beta version."));
}

void TConnectionPropertiesForm::on_pbResetPort_clicked()
{
    // In multi-edit mode this setValue marks the port as modified through valueChanged.
    ui->sbHostPort->setValue(TConnection::DefaultPort);
}

void TConnectionPropertiesForm::on_rbDirectConnection_clicked()
{
    updateUi();
}

void TConnectionPropertiesForm::on_rbInternetConnection_clicked()
{
    updateUi();
}

void TConnectionPropertiesForm::on_cbEnableFpsLimit_clicked()
{
    updateUi();
}

void TConnectionPropertiesForm::on_buttonBox_clicked(QAbstractButton* button)
{
    // Only the default connection has defaults to go back to.
    if (!defaultMode || ui->buttonBox->standardButton(button) != QDialogButtonBox::RestoreDefaults)
        return;
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, tr("Confirm restore"), tr("Are you sure you want to restore default parameters?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes)
        return;
    // The list is cleared before the delete so it never holds the deleted pointer. In default mode
    // the list held only the working copy, so none of the caller's records is dropped, and nothing
    // is stored until OK.
    connections.clear();
    delete workingCopy;
    // The construction values, not the stored default.
    workingCopy = new TConnection();
    connections.append(workingCopy);
    load();
}
