/*
 * Tests the server editor, the server manager and the sign-in dialog on the viewer fixture, with a
 * test book server where a live connection matters. Widgets are found by object name, and typing
 * goes through QTest key clicks so that textEdited fires as it does for a person. The manager's
 * execEditor and execBox and the sign-in dialog's showServerManager are replaced by lambdas that
 * act as the operator and return the dialog result. The manager works on its own copy of the
 * servers, so the context changes only after OK, when editedContext is merged through
 * assignServers.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "bookserver/sync_server_add_edit.h"
#include "bookserver/sync_server_list_form.h"
#include "bookserver/sync_server_sign_in.h"
#include "support_book_link.h"
#include "support_viewer_sync.h"

namespace {

// ADD_FAILURE records the failure without ending the test, so the caller gets null back and
// carries on.
template <class T>
T* widget(QObject& parent, const char* name)
{
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        ADD_FAILURE() << "no widget " << name;
    return found;
}

QPushButton* okButton(QWidget& dialog)
{
    return widget<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok);
}

// Types into a line edit as a person does (textEdited follows).
void typeInto(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    // Keys land at the cursor. After selectAll the first key replaces the selection, which the
    // tests use to overwrite a field.
    QTest::keyClicks(edit, text);
}

QStringList rowTexts(QTreeWidget* tree, int column)
{
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        texts << tree->topLevelItem(i)->text(column);
    return texts;
}

QStringList comboTexts(QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

} // namespace

class ServerDialogs : public TViewerSyncTest
{
protected:
    // Appends a bare record straight to the live list, with no test server behind it, for dialogs
    // that only display servers.
    TSyncServerConnect& addServer(const QString& caption, const QString& host = "10.0.0.1",
                                  int port = 5655)
    {
        auto* record = new TSyncServerConnect();
        record->caption = caption;
        record->host = host;
        record->port = port;
        context->servers << record;
        return *record;
    }

    void selectRow(TSyncServerListForm& form, const QString& id)
    {
        QTreeWidget* tree = widget<QTreeWidget>(form, "twServers");
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            // Matched by the id stored in ServerIdRole, not by caption. With no match, the current
            // row stays as it was.
            if (tree->topLevelItem(i)->data(0, TSyncServerListForm::ServerIdRole).toString() == id)
                tree->setCurrentItem(tree->topLevelItem(i));
        }
    }
};

// --- server editor ----------------------------------------------------------------------

TEST_F(ServerDialogs, EditorForANewServer)
{
    // No record means a new server: default port 5655, empty fields, and OK disabled until there
    // is a name.
    TSyncServerAddEdit editor(nullptr, nullptr);
    EXPECT_TRUE(editor.isNew);
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("New server"));
    EXPECT_EQ(editor.size(), QSize(506, 347));
    EXPECT_EQ(widget<QSpinBox>(editor, "sbPort")->value(), 5655);
    EXPECT_TRUE(widget<QLineEdit>(editor, "leName")->text().isEmpty());
    EXPECT_TRUE(widget<QLineEdit>(editor, "leAddress")->text().isEmpty());
    EXPECT_TRUE(widget<QLineEdit>(editor, "leFingerprint")->text().isEmpty());
    EXPECT_TRUE(widget<QLineEdit>(editor, "leFingerprint")->isReadOnly());
    EXPECT_FALSE(okButton(editor)->isEnabled());

    // The name follows the address, OK follows the name.
    editor.show();
    // Typing the address fills the name with the same text, and the non-blank name enables OK.
    typeInto(widget<QLineEdit>(editor, "leAddress"), QStringLiteral("books.example"));
    EXPECT_EQ(widget<QLineEdit>(editor, "leName")->text(), QStringLiteral("books.example"));
    EXPECT_TRUE(okButton(editor)->isEnabled());
    // Once the name is typed by hand it stays.
    QLineEdit* name = widget<QLineEdit>(editor, "leName");
    name->selectAll();
    typeInto(name, QStringLiteral("Office"));
    // Appended at the cursor, which still stands at the end of the address, giving
    // "books.example.org" as checked at the end.
    typeInto(widget<QLineEdit>(editor, "leAddress"), QStringLiteral(".org"));
    EXPECT_EQ(name->text(), QStringLiteral("Office"));
    // A name of blanks only keeps OK disabled.
    name->selectAll();
    typeInto(name, QStringLiteral("   "));
    EXPECT_FALSE(okButton(editor)->isEnabled());
    name->selectAll();
    // The name is stored with its spaces as typed; the caption checked below is " Office ", not
    // trimmed.
    typeInto(name, QStringLiteral(" Office "));
    // Reset changes nothing.
    widget<QSpinBox>(editor, "sbPort")->setValue(6000);
    widget<QPushButton>(editor, "pbReset")->click();
    EXPECT_EQ(widget<QSpinBox>(editor, "sbPort")->value(), 6000);
    widget<QCheckBox>(editor, "cbUseIPv6")->setChecked(true);
    okButton(editor)->click();
    EXPECT_EQ(editor.result(), int(QDialog::Accepted));
    EXPECT_EQ(editor.editedServer.caption, QStringLiteral(" Office "));
    EXPECT_EQ(editor.editedServer.host, QStringLiteral("books.example.org"));
    EXPECT_EQ(editor.editedServer.port, 6000);
    EXPECT_TRUE(editor.editedServer.use_ip_v_6);
}

TEST_F(ServerDialogs, EditorOnAStoredServer)
{
    // The expected fingerprint is computed from the certificate apart from the editor, and it must
    // be 40 hex digits for the table to mean anything.
    const QByteArray pem = bookServerIdentity(0).certificatePem;
    const QString expected = opensslFingerprint(pem);
    ASSERT_EQ(expected.size(), 40);
    struct
    {
        const char* name;
        QByteArray certificate;
        int port;
        QString fingerprint;
        int shownPort;
    } cases[] = {
        {"pinned certificate", pem, 7000, expected, 7000},
        {"no certificate", QByteArray(), 7000, QString(), 7000},
        {"bytes that are no certificate", QByteArray("not a certificate"), 7000, QString(), 7000},
        {"port 0 stands for the default port", QByteArray(), 0, QString(), 5655},
    };
    // Unreadable certificate bytes show no fingerprint, yet they are kept unchanged on OK. A
    // stored port of 0 shows as 5655.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSyncServerConnect record;
        record.caption = QStringLiteral("Main <b>office</b>");
        record.host = QStringLiteral("10.1.1.1");
        record.port = c.port;
        record.certificate = c.certificate;
        record.setPassword(QStringLiteral("secret"));
        record.login = QStringLiteral("op");
        TSyncServerConnect before;
        // A snapshot of the record, used at the end to show that neither editor wrote back into
        // it.
        before.assign(record);
        TSyncServerAddEdit editor(&record, nullptr);
        EXPECT_FALSE(editor.isNew);
        // The caption goes into the title as it is, markup included.
        EXPECT_EQ(editor.windowTitle(), QStringLiteral("Edit server: Main <b>office</b>"));
        EXPECT_EQ(editor.editedServer.id, record.id);
        EXPECT_EQ(widget<QLineEdit>(editor, "leFingerprint")->text(), c.fingerprint);
        EXPECT_EQ(widget<QSpinBox>(editor, "sbPort")->value(), c.shownPort);
        EXPECT_TRUE(okButton(editor)->isEnabled());

        // OK without touching anything keeps every setting, and the port in effect.
        okButton(editor)->click();
        ASSERT_EQ(editor.result(), int(QDialog::Accepted));
        // The editor may store the default port either as 0 or as 5655, and both count as 5655. So
        // in the port-0 case either value passes, while a stored 7000 must stay 7000.
        const int effective = editor.editedServer.port == 0 ? 5655 : editor.editedServer.port;
        EXPECT_EQ(effective, c.port == 0 ? 5655 : c.port);
        EXPECT_NE(editor.editedServer.port, 1);
        EXPECT_EQ(editor.editedServer.certificate, c.certificate);
        EXPECT_EQ(editor.editedServer.password(), QStringLiteral("secret"));
        EXPECT_EQ(editor.editedServer.login, QStringLiteral("op"));
        EXPECT_EQ(editor.editedServer.caption, record.caption);

        // Cancel leaves the copy as it was loaded.
        TSyncServerAddEdit cancelled(&record, nullptr);
        // setText instead of typing, then Cancel. editedServer keeps the loaded caption, and the
        // record itself is untouched.
        widget<QLineEdit>(cancelled, "leName")->setText(QStringLiteral("changed"));
        widget<QDialogButtonBox>(cancelled, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
        EXPECT_EQ(cancelled.result(), int(QDialog::Rejected));
        EXPECT_EQ(cancelled.editedServer.caption, record.caption);
        EXPECT_EQ(record.caption, before.caption);
    }
}

// The operator compares the fingerprint digit by digit with the server's: at every
// width the editor can take, all 40 digits show, from the first.
TEST_F(ServerDialogs, EditorShowsTheWholeFingerprint)
{
    TSyncServerConnect record;
    record.caption = QStringLiteral("Books");
    record.certificate = bookServerIdentity(0).certificatePem;
    TSyncServerAddEdit editor(&record, nullptr);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    QLineEdit* field = widget<QLineEdit>(editor, "leFingerprint");
    ASSERT_EQ(field->text().size(), 40);
    // Checked at the editor's designed size and at its smallest suggested size.
    for (const QSize size : {QSize(506, 347), editor.minimumSizeHint()}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        editor.resize(size);
        QCoreApplication::processEvents();
        // Where the text cursor stands at either end of the text, once the field has
        // been painted (painting scrolls the text to the cursor).
        auto cursorX = [field](int position) {
            field->setCursorPosition(position);
            // grab forces that paint at once, so the rectangle read next reflects the new cursor
            // position.
            field->grab();
            return field->inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
        };
        // The end is measured first and the start last, so the field is left scrolled to position
        // 0, which the next check confirms.
        const int end = cursorX(field->text().size());
        const int start = cursorX(0);
        EXPECT_EQ(field->cursorPosition(), 0);
        // Nothing scrolled out at either end: the whole text lies between the two.
        EXPECT_GE(end - start, field->fontMetrics().horizontalAdvance(field->text()) - 1);
        // The end cursor must also lie inside the field; otherwise the last digits would be cut
        // off.
        EXPECT_LT(end, field->width());
    }
}

// --- server manager -----------------------------------------------------------------------

TEST_F(ServerDialogs, ManagerListsACopyAndAddThenCancelChangesNothing)
{
    TSyncServerConnect& first =
        addServer(QStringLiteral("First"), QStringLiteral("a.example"), 5655);
    addServer(QStringLiteral("Second"), QStringLiteral("b.example"), 6000);
    // The form is built over the context and lists its two servers in their stored order, with
    // host and port joined as host:port in the second column.
    TSyncServerListForm form(*context, nullptr);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Server manager"));
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    QTreeWidget* tree = widget<QTreeWidget>(form, "twServers");
    EXPECT_EQ(rowTexts(tree, 0), (QStringList{"First", "Second"}));
    EXPECT_EQ(rowTexts(tree, 1), (QStringList{"a.example:5655", "b.example:6000"}));
    // Edit and Remove stay disabled until a row is current.
    EXPECT_FALSE(widget<QAction>(form, "actEditServer")->isEnabled());
    EXPECT_FALSE(widget<QAction>(form, "actRemoveServer")->isEnabled());
    selectRow(form, first.id);
    EXPECT_TRUE(widget<QAction>(form, "actEditServer")->isEnabled());
    EXPECT_TRUE(widget<QAction>(form, "actRemoveServer")->isEnabled());

    // Plays the operator: types an address, which also becomes the name, and presses OK.
    form.execEditor = [](TSyncServerAddEdit& editor) {
        editor.show();
        typeInto(editor.findChild<QLineEdit*>("leAddress"), QStringLiteral("Third"));
        editor.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
        return editor.result();
    };
    widget<QAction>(form, "actAddServer")->trigger();
    EXPECT_EQ(rowTexts(tree, 0), (QStringList{"First", "Second", "Third"}));
    // The added record does not become current.
    EXPECT_EQ(form.getCurrentServer()->id, first.id);
    // Cancel drops the addition. dialogResult is 0, and the context still has only its two servers
    // because the form edited a copy.
    widget<QDialogButtonBox>(form, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(form.dialogResult, 0);
    ASSERT_EQ(context->servers.size(), 2);
    EXPECT_EQ(context->servers[0]->caption, QStringLiteral("First"));
    EXPECT_EQ(context->servers[1]->caption, QStringLiteral("Second"));
}

// Editing keeps the id, and the merge changes the caller's record of that id, which
// keeps its connection.
// Escape is Cancel, from the list and from the buttons alike; the column widths are
// the form's.
TEST_F(ServerDialogs, ManagerEscapeCancelsAndNameColumnIs150Wide)
{
    addServer(QStringLiteral("First"));
    // Escape is pressed once with the tree focused and once with the OK button focused.
    for (const char* focused : {"twServers", "buttonBox"}) {
        SCOPED_TRACE(focused);
        TSyncServerListForm form(*context, nullptr);
        QTreeWidget* tree = widget<QTreeWidget>(form, "twServers");
        EXPECT_EQ(tree->header()->sectionSize(0), 150);
        form.execEditor = [](TSyncServerAddEdit& editor) {
            editor.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
            return editor.result();
        };
        widget<QAction>(form, "actAddServer")->trigger(); // a change Escape discards
        bool closed = false;
        // Posted to run once showModal's event loop is going. If Escape left the form open, the
        // form is closed here so that showModal returns.
        QTimer::singleShot(0, &form, [&]() {
            QWidget* target =
                std::string(focused) == "twServers"
                    ? static_cast<QWidget*>(tree)
                    : widget<QDialogButtonBox>(form, "buttonBox")->button(QDialogButtonBox::Ok);
            target->setFocus();
            QTest::keyClick(target, Qt::Key_Escape);
            closed = !form.isVisible();
            if (!closed)
                form.close(); // so that the test ends
        });
        form.showModal();
        EXPECT_TRUE(closed);
        EXPECT_EQ(form.dialogResult, 0);
        EXPECT_EQ(context->servers.size(), 1);
    }
}

TEST_F(ServerDialogs, ManagerEditThenOkChangesTheRecordWithTheSameId)
{
    TTestBookServer& server = startServer();
    // A signed-in record, so the test can show that the merge keeps its connection.
    TSyncServerConnect& record = addRecord(server);
    ASSERT_TRUE(signIn(record));
    ASSERT_TRUE(waitSignedIn(record));
    const QString id = record.id;
    TSyncServerListForm form(*context, nullptr);
    selectRow(form, id);
    form.execEditor = [](TSyncServerAddEdit& editor) {
        auto* name = editor.findChild<QLineEdit*>("leName");
        name->setText(QStringLiteral("Renamed"));
        // setText leaves isModified false, unlike typing, so the flag is set as typing would set
        // it.
        name->setModified(true);
        editor.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
        return editor.result();
    };
    // Double-click or Enter on a row opens the editor.
    QTreeWidget* tree = widget<QTreeWidget>(form, "twServers");
    emit tree->itemActivated(tree->currentItem(), 0);
    EXPECT_EQ(rowTexts(tree, 0), QStringList{"Renamed"});
    EXPECT_EQ(form.getCurrentServer()->id, id);
    widget<QDialogButtonBox>(form, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(form.dialogResult, 1);
    // Only this merge changes the context. The record with the same id is updated in place rather
    // than replaced, as the pointer check shows.
    context->assignServers(form.editedContext);
    ASSERT_EQ(context->servers.size(), 1);
    EXPECT_EQ(context->servers[0], &record);
    EXPECT_EQ(record.caption, QStringLiteral("Renamed"));
    EXPECT_TRUE(record.loggedOn);
    EXPECT_TRUE(record.getConnected());
}

TEST_F(ServerDialogs, ManagerRemoveAsksWithNoAsDefault)
{
    // The caption carries & and markup so the question can be checked to show it literally.
    TSyncServerConnect& record = addServer(QStringLiteral("Main & <i>Co</i>"));
    TSyncServerListForm form(*context, nullptr);
    selectRow(form, record.id);
    QString text;
    QString title;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    // The operator presses Enter.
    form.execBox = [&](QMessageBox& box) {
        text = box.text();
        title = box.windowTitle();
        format = box.textFormat();
        defaultButton = box.standardButton(box.defaultButton());
        box.show();
        QTest::keyClick(&box, Qt::Key_Return);
        return box.result();
    };
    widget<QAction>(form, "actRemoveServer")->trigger();
    EXPECT_EQ(title, QStringLiteral("Attention"));
    EXPECT_EQ(text, QStringLiteral(
                        "Are you sure you want to remove \"Main & <i>Co</i>\" from the list?"));
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(defaultButton, QMessageBox::No);
    EXPECT_EQ(rowTexts(widget<QTreeWidget>(form, "twServers"), 0), QStringList{"Main & <i>Co</i>"});
}

// Yes then OK removes the server from the caller's list; a connected one is
// disconnected first and freed once its connection has ended.
TEST_F(ServerDialogs, ManagerRemoveYesThenOkAlsoWhileConnected)
{
    // Each pass starts its own test server and record.
    for (bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "connected" : "not connected");
        TTestBookServer& server = startServer();
        TSyncServerConnect& record = addRecord(server);
        if (connected) {
            ASSERT_TRUE(signIn(record));
            ASSERT_TRUE(waitSignedIn(record));
        }
        TSyncServerListForm form(*context, nullptr);
        selectRow(form, record.id);
        // Answers Yes without showing the box.
        form.execBox = [](QMessageBox&) { return int(QMessageBox::Yes); };
        widget<QAction>(form, "actRemoveServer")->trigger();
        EXPECT_TRUE(rowTexts(widget<QTreeWidget>(form, "twServers"), 0).isEmpty());
        widget<QDialogButtonBox>(form, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        ASSERT_EQ(form.dialogResult, 1);
        context->assignServers(form.editedContext);
        EXPECT_TRUE(context->servers.isEmpty());
        if (connected) {
            // For the connected record, the server must see its one session end, and settle lets
            // the client side finish before the check.
            EXPECT_TRUE(server.waitForFinishedSessions(1, 20000));
            settle(1000);
        }
        EXPECT_EQ(context->getConnectedServer(), nullptr);
    }
}

// --- sign-in dialog -------------------------------------------------------------------------

TEST_F(ServerDialogs, SignInDialogEnabling)
{
    addServer(QStringLiteral("Main"));
    struct
    {
        const char* name;
        QString savedPassword;
        bool autoSignIn;
        bool hasServer;
        QString user;
        QString password;
        bool ok;
        bool saveChecked;
        bool autoChecked;
        bool autoEnabled;
    } cases[] = {
        {"saved password, automatic", "pw", true, true, "op", "pw", true, true, true, true},
        {"saved password, not automatic", "pw", false, true, "op", "pw", true, true, false, true},
        {"no saved password: automatic off", "", true, true, "op", "", false, false, false, false},
        {"blank user name", "pw", false, true, "   ", "pw", false, true, false, true},
        {"blank password", "", false, true, "op", "  ", false, false, false, false},
        {"no server", "pw", false, false, "op", "pw", false, true, false, true},
    };
    // In the "no saved password" case, save starts unchecked, and with it automatic sign-in is
    // unchecked and disabled even though the settings ask for it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A context with no servers for the "no server" case. Both contexts get the same sign-in
        // settings, so only the server list differs.
        TSyncServerConnectContextOfViewer empty;
        for (TSyncServerConnectContextOfViewer* settings : {context.get(), &empty}) {
            settings->logonUserName = QStringLiteral("op");
            settings->logonPassword = c.savedPassword;
            settings->autoSignIn = c.autoSignIn;
        }
        TSyncServerSignIn dialog(nullptr, c.hasServer ? *context : empty, QString());
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Sign in"));
        EXPECT_EQ(widget<QLineEdit>(dialog, "lePassword")->echoMode(), QLineEdit::Password);
        EXPECT_EQ(widget<QLineEdit>(dialog, "lePassword")->text(), c.savedPassword);
        dialog.show();
        QLineEdit* user = widget<QLineEdit>(dialog, "leUsername");
        user->selectAll();
        // Typed over the selected text. A value of blanks only, such as "   ", counts as empty for
        // OK.
        typeInto(user, c.user);
        QLineEdit* password = widget<QLineEdit>(dialog, "lePassword");
        password->selectAll();
        // keyClicks with an empty string would type nothing, so Backspace clears the selected
        // password instead.
        if (c.password.isEmpty())
            QTest::keyClick(password, Qt::Key_Backspace);
        else
            typeInto(password, c.password);
        EXPECT_EQ(okButton(dialog)->isEnabled(), c.ok);
        EXPECT_EQ(widget<QCheckBox>(dialog, "cbSavePassword")->isChecked(), c.saveChecked);
        EXPECT_EQ(widget<QCheckBox>(dialog, "cbAutoSignIn")->isChecked(), c.autoChecked);
        EXPECT_EQ(widget<QCheckBox>(dialog, "cbAutoSignIn")->isEnabled(), c.autoEnabled);
    }
}

TEST_F(ServerDialogs, SaveAndAutomaticSignInAreLinked)
{
    addServer(QStringLiteral("Main"));
    context->logonPassword = QStringLiteral("pw");
    context->autoSignIn = true;
    TSyncServerSignIn dialog(nullptr, *context, QString());
    QCheckBox* save = widget<QCheckBox>(dialog, "cbSavePassword");
    QCheckBox* automatic = widget<QCheckBox>(dialog, "cbAutoSignIn");
    ASSERT_TRUE(automatic->isChecked());
    // Unchecking save unchecks and disables automatic sign-in. Checking save again only re-enables
    // it and leaves it unchecked.
    save->setChecked(false);
    EXPECT_FALSE(automatic->isChecked());
    EXPECT_FALSE(automatic->isEnabled());
    save->setChecked(true);
    EXPECT_TRUE(automatic->isEnabled());
    EXPECT_FALSE(automatic->isChecked());
}

TEST_F(ServerDialogs, SignInListSortedAndServersAddKeepsThePreselection)
{
    addServer(QStringLiteral("delta"));
    TSyncServerConnect& bravo = addServer(QStringLiteral("Bravo"));
    addServer(QStringLiteral("alpha"));
    // Preselects Bravo by its id.
    TSyncServerSignIn dialog(nullptr, *context, bravo.id);
    QComboBox* combo = widget<QComboBox>(dialog, "comboBox");
    // Sorted without regard to case; a case-sensitive order would put "Bravo" before "alpha".
    EXPECT_EQ(comboTexts(combo), (QStringList{"alpha", "Bravo", "delta"}));
    // The live list itself keeps the sorted order.
    EXPECT_EQ(context->servers[0]->caption, QStringLiteral("alpha"));
    EXPECT_EQ(context->servers[2]->caption, QStringLiteral("delta"));
    EXPECT_EQ(combo->currentText(), QStringLiteral("Bravo"));
    EXPECT_EQ(combo->currentData().toString(), bravo.id);

    bool managerShown = false;
    // Stands in for showing the manager: adds "Charlie" and presses OK without calling
    // assignServers. The fourth server in the context therefore shows that the dialog applied the
    // manager's result itself.
    dialog.showServerManager = [&](TSyncServerListForm& form) {
        managerShown = true;
        form.execEditor = [](TSyncServerAddEdit& editor) {
            editor.show();
            typeInto(editor.findChild<QLineEdit*>("leAddress"), QStringLiteral("Charlie"));
            editor.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
            return editor.result();
        };
        form.findChild<QAction*>("actAddServer")->trigger();
        form.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    };
    widget<QPushButton>(dialog, "pbServers")->click();
    ASSERT_TRUE(managerShown);
    // The combo is refilled in sorted order and keeps Bravo selected.
    EXPECT_EQ(comboTexts(combo), (QStringList{"alpha", "Bravo", "Charlie", "delta"}));
    EXPECT_EQ(combo->currentText(), QStringLiteral("Bravo"));
    EXPECT_EQ(context->servers.size(), 4);

    // Accepting names the chosen record of the live list; Cancel names none.
    widget<QLineEdit>(dialog, "leUsername")->setText(QStringLiteral("op"));
    widget<QLineEdit>(dialog, "lePassword")->setText(QStringLiteral("pw"));
    // setText emits no textEdited, so updateUi is called directly to refresh the OK button.
    dialog.updateUi();
    okButton(dialog)->click();
    // selectedServer points at Bravo's own record in the live list.
    EXPECT_EQ(dialog.selectedServer, &bravo);
    TSyncServerSignIn cancelled(nullptr, *context, QStringLiteral("{not listed}"));
    // An id that is not in the list falls back to the first row in sorted order, alpha.
    EXPECT_EQ(widget<QComboBox>(cancelled, "comboBox")->currentText(), QStringLiteral("alpha"));
    cancelled.reject();
    // After reject, selectedServer stays null.
    EXPECT_EQ(cancelled.selectedServer, nullptr);
}
