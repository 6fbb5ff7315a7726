// The connection properties dialog: its three modes, the load and save of every page
// (values outside a widget's set included), the several-connections edit that writes
// only what the operator changed, the default connection and Restore Defaults, and the
// Internet-ID server settings it edits.

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "catalogue/opts.h"
#include "foundations/global_viewer.h"
#include "ui/fm_connection_properties_form.h"
#include "ui/fm_internet_id_settings_form.h"

#include "support/support_modal.h"
#include "ui/support_ui.h"

namespace {

// Serializes the whole connection. Comparing these bytes before and after proves that nothing
// changed, not just the fields a test checks by name.
QByteArray textOf(TConnection& connection)
{
    QByteArray text;
    connection.serialize(text);
    return text;
}

// Each test gets a fresh TOpts on a config.xml in a temporary folder, installed as
// GlobalViewer::Opt. The previous global is put back in TearDown. The form reads the default
// connection from these options, and storeDefault writes it there.
class PropertiesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        options = std::make_unique<TOpts>(dir.filePath(QStringLiteral("config.xml")));
        savedOptions = GlobalViewer::Opt;
        GlobalViewer::Opt = options.get();
    }
    void TearDown() override { GlobalViewer::Opt = savedOptions; }

    // The connections are held through unique_ptr, so a reference handed out here stays valid when
    // the vector grows. Each one starts with its caption and the address book id "general".
    TConnection& make(const QString& caption)
    {
        owned.push_back(std::make_unique<TConnection>());
        TConnection& c = *owned.back();
        c.Caption = caption;
        c.ab_id = QStringLiteral("general");
        return c;
    }

    // Edits a default-constructed connection and serializes it into options->default_connection.
    // It holds recordLock, the same lock the tests take when they read it back.
    void storeDefault(const std::function<void(TConnection&)>& edit)
    {
        TConnection defaults;
        edit(defaults);
        QMutexLocker locker(options->recordLock);
        defaults.serialize(options->default_connection);
    }

    // Presses Ok and requires that the dialog reports Accepted.
    static void ok(TConnectionPropertiesForm& form)
    {
        child<QDialogButtonBox>(form, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        ASSERT_EQ(form.result(), QDialog::Accepted);
    }
    // Collects the navigation texts in row order. Every entry starts with a space, as in "
    // General".
    static QStringList navTexts(TConnectionPropertiesForm& form)
    {
        QStringList texts;
        for (int row = 0; row < child<QListWidget>(form, "lwNavigation")->count(); ++row)
            texts << child<QListWidget>(form, "lwNavigation")->item(row)->text();
        return texts;
    }

    QTemporaryDir dir;
    std::unique_ptr<TOpts> options;
    TOpts* savedOptions = nullptr;
    std::vector<std::unique_ptr<TConnection>> owned;
};

// --- modes ----------------------------------------------------------------------------

struct ModeCase
{
    const char* name;
    // Besides 0, this is the number of connections PC1..PCn handed to the form.
    int connections; // 0: default mode
    const char* title;
    const char* firstEntry;
    // Tells whether the " General" entry is expected in the navigation list.
    bool general;
    bool internetId;
    // Tells whether Restore Defaults is expected to be visible.
    bool restoreVisible;
    bool setDefaultVisible;
};

// Lets gtest name each parameterized case by its name field.
void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class PropertiesModes : public PropertiesTest, public ::testing::WithParamInterface<ModeCase>
{
};

TEST_P(PropertiesModes, TitlePagesAndButtonsPerMode)
{
    const ModeCase& c = GetParam();
    QList<TConnection*> list;
    for (int i = 0; i < c.connections; ++i)
        list.append(&make(QStringLiteral("PC%1").arg(i + 1)));
    // With no connections the form gets nullptr instead of a list, which opens it in default mode.
    TConnectionPropertiesForm form(c.connections ? &list : nullptr);
    // isVisible checks further down only report true once the form itself is shown.
    form.show();
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8(c.title));
    const QStringList texts = navTexts(form);
    // Every mode shows nine entries, but the set differs. A single connection gets General and no
    // Internet-ID, while the default and several-connections modes get Internet-ID and no General.
    EXPECT_EQ(texts.size(), 9);
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts.first(), QString::fromUtf8(c.firstEntry));
    EXPECT_EQ(texts.contains(QStringLiteral(" General")), c.general);
    EXPECT_EQ(texts.contains(QStringLiteral(" Internet-ID")), c.internetId);
    // The first entry's page is shown.
    const int page = child<QListWidget>(form, "lwNavigation")
                         ->item(0)
                         ->data(TConnectionPropertiesForm::PageRole)
                         .toInt();
    // The page is looked up through PageRole rather than taken from the row number, since rows and
    // stacked pages need not line up.
    EXPECT_EQ(child<QStackedWidget>(form, "stackedWidget")->currentIndex(), page);
    EXPECT_EQ(child<QDialogButtonBox>(form, "buttonBox")
                  ->button(QDialogButtonBox::RestoreDefaults)
                  ->isVisible(),
              c.restoreVisible);
    EXPECT_EQ(child<QCheckBox>(form, "cbSetDefault")->isVisible(), c.setDefaultVisible);
    // Every entry shows its own page.
    for (int row = 0; row < child<QListWidget>(form, "lwNavigation")->count(); ++row) {
        child<QListWidget>(form, "lwNavigation")->setCurrentRow(row);
        EXPECT_EQ(child<QStackedWidget>(form, "stackedWidget")->currentIndex(),
                  child<QListWidget>(form, "lwNavigation")
                      ->item(row)
                      ->data(TConnectionPropertiesForm::PageRole)
                      .toInt());
    }
}

// The three cases are: default mode (nullptr), one connection PC1, and three connections, whose
// title carries the count.
INSTANTIATE_TEST_SUITE_P(
    Modes, PropertiesModes,
    ::testing::Values(ModeCase{"defaultMode", 0, "Default connection properties", " Security",
                               false, true, true, false},
                      ModeCase{"single", 1, "Properties: PC1", " General", true, false, false,
                               true},
                      ModeCase{"threeConnections", 3, "Properties: selected connections - 3",
                               " Security", false, true, false, false}));

// --- load and save of single values ------------------------------------------------------

struct FieldCase
{
    const char* name;
    // Sets the connection up before the form is built from it.
    std::function<void(TConnection&)> stored;
    std::function<void(TConnectionPropertiesForm&)> shownAndEdited; // checks and edits
    // Checks the connection after Ok has written the form back.
    std::function<void(TConnection&)> written;
};

void PrintTo(const FieldCase& c, std::ostream* os)
{
    *os << c.name;
}

class PropertiesFields : public PropertiesTest, public ::testing::WithParamInterface<FieldCase>
{
};

// Each case runs in the same order: set up the connection, open the form on a one-element list,
// show it, check and edit it, press Ok, then check what was written.
TEST_P(PropertiesFields, LoadShowsAndOkWrites)
{
    const FieldCase& c = GetParam();
    TConnection& connection = make(QStringLiteral("Host"));
    c.stored(connection);
    QList<TConnection*> list{&connection};
    TConnectionPropertiesForm form(&list);
    form.show();
    c.shownAndEdited(form);
    ok(form);
    c.written(connection);
}

const FieldCase FieldCases[] = {
    {"colorDepth0", [](TConnection& c) { c.ColorDepth = TCommonUtils::pfDevice; },
     [](TConnectionPropertiesForm& f) {
         // pfDevice has no button of its own. It is shown as 16-bit, and Ok writes pf16bit back
         // even though the operator touched nothing.
         EXPECT_TRUE(child<QRadioButton>(f, "rbColor16")->isChecked());
     },
     [](TConnection& c) { EXPECT_EQ(c.ColorDepth, TCommonUtils::pf16bit); }},
    {"colorDepth15bit", [](TConnection& c) { c.ColorDepth = TCommonUtils::pf15bit; },
     [](TConnectionPropertiesForm& f) {
         // 15-bit folds into the 16-bit button in the same way, and comes back as pf16bit.
         EXPECT_TRUE(child<QRadioButton>(f, "rbColor16")->isChecked());
     },
     [](TConnection& c) { EXPECT_EQ(c.ColorDepth, TCommonUtils::pf16bit); }},
    {"colorDepth1bitKept", [](TConnection& c) { c.ColorDepth = TCommonUtils::pf1bit; },
     [](TConnectionPropertiesForm& f) {
         // 1-bit has its own button, so the value passes through unchanged.
         EXPECT_TRUE(child<QRadioButton>(f, "rbColor1")->isChecked());
     },
     [](TConnection& c) { EXPECT_EQ(c.ColorDepth, TCommonUtils::pf1bit); }},
    {"colorChosen24", [](TConnection&) {},
     [](TConnectionPropertiesForm& f) { child<QRadioButton>(f, "rbColor24")->click(); },
     [](TConnection& c) { EXPECT_EQ(c.ColorDepth, TCommonUtils::pf24bit); }},
    {"renderMode0", [](TConnection& c) { c.RenderMode = 0; },
     [](TConnectionPropertiesForm& f) {
         // RenderMode 0 is shown as Normal and written back as 1.
         EXPECT_TRUE(child<QRadioButton>(f, "rbNormal")->isChecked());
     },
     [](TConnection& c) { EXPECT_EQ(c.RenderMode, 1); }},
    {"renderMode3", [](TConnection& c) { c.RenderMode = 3; },
     [](TConnectionPropertiesForm& f) {
         // Mode 3 appears on a Fullscreen button that is checked but disabled, and it is written
         // back as 3.
         EXPECT_TRUE(child<QRadioButton>(f, "rbFullscreen")->isChecked());
         EXPECT_FALSE(child<QRadioButton>(f, "rbFullscreen")->isEnabled());
     },
     [](TConnection& c) { EXPECT_EQ(c.RenderMode, 3); }},
    {"authKind5", [](TConnection& c) { c.priority_auth_kind = 5; },
     [](TConnectionPropertiesForm& f) {
         // Auth kind 5 has no entry in the combo box. It is shown as index 0 and written back as
         // 0.
         EXPECT_EQ(child<QComboBox>(f, "cbAuthMethod")->currentIndex(), 0);
     },
     [](TConnection& c) { EXPECT_EQ(c.priority_auth_kind, 0); }},
    {"fps30KeptEvenUnticked", [](TConnection& c) { c.fps = 30; },
     [](TConnectionPropertiesForm& f) {
         EXPECT_TRUE(child<QCheckBox>(f, "cbEnableFpsLimit")->isChecked());
         // 30 is not among the combo rates, so no entry is selected (index -1). Unticking the box
         // still leaves fps at 30.
         EXPECT_EQ(child<QComboBox>(f, "cbFpsLimit")->currentIndex(), -1);
         child<QCheckBox>(f, "cbEnableFpsLimit")->click();
     },
     [](TConnection& c) { EXPECT_EQ(c.fps, 30); }},
    {"fps0TickedWithoutRate", [](TConnection& c) { c.fps = 0; },
     [](TConnectionPropertiesForm& f) {
         // With fps 0 the box is clear and the rate combo is disabled. Ticking the box enables the
         // combo, but with no rate chosen fps stays 0.
         EXPECT_FALSE(child<QCheckBox>(f, "cbEnableFpsLimit")->isChecked());
         EXPECT_FALSE(child<QComboBox>(f, "cbFpsLimit")->isEnabled());
         child<QCheckBox>(f, "cbEnableFpsLimit")->click();
         EXPECT_TRUE(child<QComboBox>(f, "cbFpsLimit")->isEnabled());
     },
     [](TConnection& c) { EXPECT_EQ(c.fps, 0); }},
    {"fps10Chosen", [](TConnection&) {},
     [](TConnectionPropertiesForm& f) {
         child<QCheckBox>(f, "cbEnableFpsLimit")->click();
         // Index 9 writes 10 fps. The multi tests show index 4 writing 5.
         child<QComboBox>(f, "cbFpsLimit")->setCurrentIndex(9);
     },
     [](TConnection& c) { EXPECT_EQ(c.fps, 10); }},
    {"flags0x08Kept", [](TConnection& c) { c.Flags = 0x08 | 0x01 | 0x100; },
     [](TConnectionPropertiesForm& f) {
         // The flags go in as 0x109. After the three clicks, 0x01 is cleared and 0x40 and 0x20 are
         // set, while 0x08 and 0x100 pass through: 0x109 becomes 0x168.
         EXPECT_TRUE(child<QCheckBox>(f, "cbBlankScreen")->isChecked());
         child<QCheckBox>(f, "cbBlankScreen")->click();
         child<QCheckBox>(f, "cbLockOnDisconnect")->click();
         child<QCheckBox>(f, "cbRemoveWallpaper")->click();
     },
     [](TConnection& c) { EXPECT_EQ(c.Flags, 0x08u | 0x40u | 0x20u | 0x100u); }},
    {"localCursor3", [](TConnection& c) { c.LocalCursorMode = 3; },
     [](TConnectionPropertiesForm& f) {
         // Mode 3 checks no local-cursor button and shows remote id 0. Because nothing was chosen,
         // 3 is written back.
         EXPECT_EQ(f.localCursorGroup.checkedId(), -1);
         EXPECT_EQ(f.remoteCursorGroup.checkedId(), 0);
     },
     [](TConnection& c) { EXPECT_EQ(c.LocalCursorMode, 3); }},
    {"keyboardUnicode", [](TConnection& c) { c.keyboard_input_model = 1; },
     [](TConnectionPropertiesForm& f) {
         EXPECT_TRUE(child<QRadioButton>(f, "rbKbdInputUnicode")->isChecked());
     },
     [](TConnection& c) { EXPECT_EQ(c.keyboard_input_model, 1); }},
    {"portClamped", [](TConnection& c) { c.Port = 70000; },
     [](TConnectionPropertiesForm& f) {
         // 70000 is above the spin box maximum. It is clamped to 65535 on load, and the clamped
         // value is what gets written.
         EXPECT_EQ(child<QSpinBox>(f, "sbHostPort")->value(), 65535);
     },
     [](TConnection& c) { EXPECT_EQ(c.Port, 65535); }},
    {"portReset", [](TConnection& c) { c.Port = 6000; },
     [](TConnectionPropertiesForm& f) { child<QPushButton>(f, "pbResetPort")->click(); },
     [](TConnection& c) { EXPECT_EQ(c.Port, 5650); }},
    {"sortOrderClamped", [](TConnection& c) { c.sort_order = 20000000; },
     [](TConnectionPropertiesForm& f) {
         // 20000000 is clamped to the spin box maximum of 16777215, and that value is written.
         EXPECT_EQ(child<QSpinBox>(f, "sbSortOrder")->value(), 16777215);
     },
     [](TConnection& c) { EXPECT_EQ(c.sort_order, 16777215); }},
    {"passwordsSetAndCleared",
     [](TConnection& c) {
         c.setPassword(QStringLiteral("old-secret"));
         c.setMyUserPassword(QStringLiteral("user-secret"));
     },
     [](TConnectionPropertiesForm& f) {
         // The stored password is loaded into the field, but only as masked text.
         EXPECT_EQ(child<QLineEdit>(f, "leSinglePassword")->text(), QStringLiteral("old-secret"));
         EXPECT_EQ(child<QLineEdit>(f, "leSinglePassword")->echoMode(), QLineEdit::Password);
         EXPECT_EQ(child<QLineEdit>(f, "leUsrPwdPassword")->echoMode(), QLineEdit::Password);
         child<QLineEdit>(f, "leSinglePassword")->setText(QStringLiteral("new-secret"));
         // Clearing the user-password field empties my_user_password_v2 after Ok, rather than
         // keeping the old value.
         child<QLineEdit>(f, "leUsrPwdPassword")->clear();
     },
     [](TConnection& c) {
         EXPECT_EQ(c.password(), QStringLiteral("new-secret"));
         EXPECT_TRUE(c.my_user_password_v2.isEmpty());
     }},
    {"generalDirectToId",
     [](TConnection& c) {
         c.PeerHost = QStringLiteral("10.0.0.1");
         c.peer_id = QStringLiteral("111-222-333");
     },
     [](TConnectionPropertiesForm& f) {
         // With use_internet_id left false, the form opens on direct connection. That enables the
         // address field and disables the ID field and its server button.
         EXPECT_TRUE(child<QRadioButton>(f, "rbDirectConnection")->isChecked());
         EXPECT_TRUE(child<QLineEdit>(f, "leIpAddress")->isEnabled());
         EXPECT_FALSE(child<QLineEdit>(f, "leId")->isEnabled());
         EXPECT_FALSE(child<QPushButton>(f, "pbChangeIdServer")->isEnabled());
         // Switching to Internet swaps which field is enabled. PeerHost is still kept and written
         // back unchanged.
         child<QRadioButton>(f, "rbInternetConnection")->click();
         EXPECT_FALSE(child<QLineEdit>(f, "leIpAddress")->isEnabled());
         EXPECT_TRUE(child<QLineEdit>(f, "leId")->isEnabled());
         child<QLineEdit>(f, "leId")->setText(QStringLiteral(" 444 555 666 "));
         child<QLineEdit>(f, "leCaption")->setText(QStringLiteral("Renamed"));
     },
     [](TConnection& c) {
         EXPECT_TRUE(c.use_internet_id);
         // Written as typed, neither normalised nor decorated.
         EXPECT_EQ(c.peer_id, QStringLiteral(" 444 555 666 "));
         EXPECT_EQ(c.Caption, QStringLiteral("Renamed"));
         EXPECT_EQ(c.PeerHost, QStringLiteral("10.0.0.1"));
     }},
};

INSTANTIATE_TEST_SUITE_P(Fields, PropertiesFields, ::testing::ValuesIn(FieldCases));

TEST_F(PropertiesTest, CancelWritesNothing)
{
    TConnection& connection = make(QStringLiteral("Host"));
    connection.setPassword(QStringLiteral("kept"));
    const QByteArray before = textOf(connection);
    QList<TConnection*> list{&connection};
    TConnectionPropertiesForm form(&list);
    child<QLineEdit>(form, "leCaption")->setText(QStringLiteral("Other"));
    child<QLineEdit>(form, "leSinglePassword")->setText(QStringLiteral("changed"));
    child<QRadioButton>(form, "rbColor1")->click();
    child<QDialogButtonBox>(form, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_EQ(textOf(connection), before);
}

// --- several connections ---------------------------------------------------------------

class PropertiesMulti : public PropertiesTest
{
protected:
    void SetUp() override
    {
        PropertiesTest::SetUp();
        // The three connections differ in port (6000..6002), comment, fps (0..2), password and
        // peer id. Only PC1 uses an Internet ID, and all three share pf8bit. Their serialized text
        // is kept in `before`.
        for (int i = 0; i < 3; ++i) {
            TConnection& c = make(QStringLiteral("PC%1").arg(i));
            c.Port = 6000 + i;
            c.comment = QStringLiteral("comment %1").arg(i);
            c.fps = i;
            c.use_internet_id = i == 1;
            c.peer_id = QStringLiteral("100-000-00%1").arg(i);
            c.ColorDepth = TCommonUtils::pf8bit;
            c.setPassword(QStringLiteral("secret-%1").arg(i));
            list.append(&c);
        }
        for (TConnection* c : qAsConst(list))
            before.append(textOf(*c));
    }
    QList<TConnection*> list;
    QList<QByteArray> before;
};

TEST_F(PropertiesMulti, StartsWithNothingChosenAndOkWithoutChangesWritesNothing)
{
    TConnectionPropertiesForm form(&list);
    form.show();
    // Values that differ open as partially checked tristate boxes. Text fields open empty with
    // "Not modified" as the placeholder.
    for (QCheckBox* box :
         {child<QCheckBox>(form, "cbSaveSinglePassword"), child<QCheckBox>(form, "cbAutoLogon"),
          child<QCheckBox>(form, "cbUseIPv6"), child<QCheckBox>(form, "cbEnableFpsLimit"),
          child<QCheckBox>(form, "cbLogoffDisconnect")}) {
        EXPECT_TRUE(box->isTristate());
        EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);
    }
    for (QLineEdit* edit :
         {child<QLineEdit>(form, "leSinglePassword"), child<QLineEdit>(form, "leComment"),
          child<QLineEdit>(form, "leUsrPwdUsername")}) {
        EXPECT_TRUE(edit->text().isEmpty());
        EXPECT_EQ(edit->placeholderText(), QStringLiteral("Not modified"));
    }
    EXPECT_EQ(child<QComboBox>(form, "cbAuthMethod")->currentIndex(), -1);
    // Even the color group, where all three connections share pf8bit, opens with nothing chosen.
    for (QButtonGroup* group : {&form.viewModeGroup, &form.colorGroup, &form.localCursorGroup,
                                &form.remoteCursorGroup, &form.keyboardGroup})
        EXPECT_EQ(group->checkedId(), -1);
    // The rate combo shows 15 and stays enabled while its box is partial.
    EXPECT_EQ(child<QComboBox>(form, "cbFpsLimit")->currentText(), QStringLiteral("15"));
    EXPECT_TRUE(child<QComboBox>(form, "cbFpsLimit")->isEnabled());
    ok(form);
    // Ok with nothing touched must leave every connection byte for byte as it was.
    for (int i = 0; i < list.size(); ++i)
        EXPECT_EQ(textOf(*list[i]), before[i]) << i;
}

TEST_F(PropertiesMulti, OnlyChangedFieldsAreWritten)
{
    TConnectionPropertiesForm form(&list);
    form.show();
    // Brings up the page that holds the comment field before typing into it.
    child<QStackedWidget>(form, "stackedWidget")
        ->setCurrentIndex(TConnectionPropertiesForm::PageAdditional);
    // Typed and deleted again: an empty comment everywhere.
    QTest::keyClicks(child<QLineEdit>(form, "leComment"), QStringLiteral("x"));
    // Typing and then deleting leaves the field empty but counts it as changed. The placeholder
    // disappears and an empty comment is written to all three connections.
    QTest::keyClick(child<QLineEdit>(form, "leComment"), Qt::Key_Backspace);
    EXPECT_TRUE(child<QLineEdit>(form, "leComment")->placeholderText().isEmpty());
    // Reset at 5650 marks nothing; a change there and back does.
    child<QPushButton>(form, "pbResetPort")->click();
    // Reset sets the port to 5650 without marking the spin box modified, so every port stays at
    // 6000+i.
    EXPECT_FALSE(TConnectionPropertiesForm::isWidgetModified(*child<QSpinBox>(form, "sbHostPort")));
    // A rate without the box: no limit written.
    child<QComboBox>(form, "cbFpsLimit")->setCurrentIndex(4);
    // The first click on a partial box ticks it.
    child<QCheckBox>(form, "cbLogoffDisconnect")->click();
    // After the first click the box is Checked and no longer tristate. Further clicks only toggle
    // between two states.
    EXPECT_EQ(child<QCheckBox>(form, "cbLogoffDisconnect")->checkState(), Qt::Checked);
    EXPECT_FALSE(child<QCheckBox>(form, "cbLogoffDisconnect")->isTristate());
    child<QRadioButton>(form, "rbColor24")->click();
    ok(form);
    // The expected values: the comment, logoff flag and color depth are written to all three.
    // Port, fps (a rate was chosen without ticking the box), password and Internet-ID use keep
    // each connection's own value.
    for (int i = 0; i < list.size(); ++i) {
        TConnection& c = *list[i];
        EXPECT_EQ(c.comment, QString()) << i;
        EXPECT_TRUE(c.logoff_on_disconnect) << i;
        EXPECT_EQ(c.ColorDepth, TCommonUtils::pf24bit) << i;
        EXPECT_EQ(c.Port, 6000 + i) << i;
        EXPECT_EQ(c.fps, i) << i;
        EXPECT_EQ(c.password(), QStringLiteral("secret-%1").arg(i)) << i;
        EXPECT_EQ(c.use_internet_id, i == 1) << i;
    }
}

TEST_F(PropertiesMulti, PortChangedAndBackAndRateEnabledAreWritten)
{
    TConnectionPropertiesForm form(&list);
    form.show();
    // Changing to 5651 and back to 5650 marks the port as modified, unlike Reset, so 5650 is
    // written to all three.
    child<QSpinBox>(form, "sbHostPort")->setValue(5651);
    child<QSpinBox>(form, "sbHostPort")->setValue(5650);
    child<QComboBox>(form, "cbFpsLimit")->setCurrentIndex(4);
    // Once the box is ticked, rate index 4 is written as fps 5 to every connection.
    child<QCheckBox>(form, "cbEnableFpsLimit")->click();
    EXPECT_EQ(child<QCheckBox>(form, "cbEnableFpsLimit")->checkState(), Qt::Checked);
    ok(form);
    for (TConnection* c : qAsConst(list)) {
        EXPECT_EQ(c->Port, 5650);
        EXPECT_EQ(c->fps, 5);
    }
}

TEST_F(PropertiesMulti, IdServerStartsFromTheDefaultAndReachesEveryConnection)
{
    // The stored default uses a custom ID server. The several-connections form starts its label
    // and the ID dialog from that default.
    storeDefault([](TConnection& d) {
        d.use_custom_inet_server = true;
        d.inet_server = QStringLiteral("default-ids.example");
        d.inet_id_port = 6655;
    });
    TConnectionPropertiesForm form(&list);
    form.show();
    EXPECT_EQ(child<QLabel>(form, "lbIdServer2")->text(),
              QStringLiteral("Internet-ID Server: default-ids.example [6655]"));
    // The answer is set up before the click that opens the modal ID dialog.
    TModalAnswer::whenShown<QWidget>([](QWidget* modal) {
        auto* ids = qobject_cast<TInternetIdSettingsForm*>(modal);
        ASSERT_NE(ids, nullptr);
        EXPECT_EQ(child<QLineEdit>(*ids, "leServerAddress")->text(),
                  QStringLiteral("default-ids.example"));
        child<QLineEdit>(*ids, "leServerAddress")->setText(QStringLiteral("custom.example"));
        child<QSpinBox>(*ids, "sbPort")->setValue(7001);
        child<QCheckBox>(*ids, "cbUseIPv6")->setChecked(true);
        child<QDialogButtonBox>(*ids, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    child<QPushButton>(form, "pbChangeInternetId")->click();
    // The label follows the dialog's Ok at once. The values reach every connection only with the
    // main form's Ok, and use_internet_id and peer_id stay per connection.
    EXPECT_EQ(child<QLabel>(form, "lbIdServer2")->text(),
              QStringLiteral("Internet-ID Server: custom.example [7001]"));
    ok(form);
    for (int i = 0; i < list.size(); ++i) {
        TConnection& c = *list[i];
        EXPECT_TRUE(c.use_custom_inet_server);
        EXPECT_EQ(c.inet_server, QStringLiteral("custom.example"));
        EXPECT_EQ(c.inet_id_port, 7001);
        EXPECT_TRUE(c.use_inet_id_ip_v_6);
        EXPECT_EQ(c.use_internet_id, i == 1);
        EXPECT_EQ(c.peer_id, QStringLiteral("100-000-00%1").arg(i));
    }
}

TEST_F(PropertiesTest, IdServerDialogCancelledChangesNothing)
{
    TConnection& connection = make(QStringLiteral("Host"));
    connection.use_internet_id = true;
    const QByteArray before = textOf(connection);
    QList<TConnection*> list{&connection};
    TConnectionPropertiesForm form(&list);
    form.show();
    // A single connection uses lbIdServer1 and pbChangeIdServer. Several connections use
    // lbIdServer2 and pbChangeInternetId.
    EXPECT_EQ(child<QLabel>(form, "lbIdServer1")->text(),
              QStringLiteral("Internet-ID Server: default"));
    TModalAnswer::whenShown<QWidget>([](QWidget* modal) {
        auto* ids = qobject_cast<TInternetIdSettingsForm*>(modal);
        ASSERT_NE(ids, nullptr);
        child<QCheckBox>(*ids, "cbUseDefault")->setChecked(false);
        child<QLineEdit>(*ids, "leServerAddress")->setText(QStringLiteral("ignored.example"));
        child<QDialogButtonBox>(*ids, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
    });
    // The ID dialog's Cancel discards its edits. The label stays "default", and the connection is
    // byte for byte unchanged even after the main form's Ok.
    child<QPushButton>(form, "pbChangeIdServer")->click();
    EXPECT_EQ(child<QLabel>(form, "lbIdServer1")->text(),
              QStringLiteral("Internet-ID Server: default"));
    ok(form);
    EXPECT_EQ(textOf(connection), before);
}

// --- the default connection --------------------------------------------------------------

TEST_F(PropertiesTest, DefaultModeStoresTheDefaultAndNewConnectionsInheritIt)
{
    {
        // In default mode the form is built with nullptr. The scope ends it before the stored
        // default is checked.
        TConnectionPropertiesForm form(nullptr);
        child<QSpinBox>(form, "sbHostPort")->setValue(5999);
        child<QRadioButton>(form, "rbStretch")->click();
        child<QLineEdit>(form, "leSinglePassword")->setText(QStringLiteral("not-for-everyone"));
        ok(form);
    }
    EXPECT_TRUE(options->savePending);
    // resetConnectionOptions overwrites Port 1 with the stored 5999 and Stretch as RenderMode 2,
    // but keeps runtimeId. The typed password is not stored in the default, so fresh stays without
    // one.
    TConnection fresh;
    fresh.Port = 1;
    const QString id = fresh.runtimeId;
    TConnectionManager::resetConnectionOptions(fresh);
    EXPECT_EQ(fresh.Port, 5999);
    EXPECT_EQ(fresh.RenderMode, 2);
    EXPECT_EQ(fresh.runtimeId, id);
    EXPECT_TRUE(fresh.password().isEmpty());
    TConnection stored;
    QMutexLocker locker(options->recordLock);
    stored.unSerialize(options->default_connection);
    EXPECT_TRUE(stored.pwd_v2.isEmpty());
    EXPECT_EQ(stored.Port, 5999);
}

TEST_F(PropertiesTest, SetAsDefaultStoresNoSecretOfTheHost)
{
    // A connection filled with secrets and per-host version data is saved as the default. Only its
    // caption and address are expected to reach the stored copy.
    TConnection& connection = make(QStringLiteral("Pinned"));
    connection.PeerHost = QStringLiteral("pinned.example");
    connection.setPassword(QStringLiteral("host-password"));
    connection.setMyUserPassword(QStringLiteral("user-password"));
    connection.inet_id_pin = QStringLiteral("9876");
    connection.certificate = QByteArray("-----BEGIN CERTIFICATE-----");
    connection.mac = QStringLiteral("00:11:22:33:44:55");
    connection.last_version = 70250;
    connection.last_beta_version = 17;
    connection.last_text_version = QStringLiteral("1.0.17");
    QList<TConnection*> list{&connection};
    TConnectionPropertiesForm form(&list);
    child<QCheckBox>(form, "cbSetDefault")->setChecked(true);
    ok(form);

    TConnection stored;
    {
        QMutexLocker locker(options->recordLock);
        ASSERT_FALSE(options->default_connection.isEmpty());
        stored.unSerialize(options->default_connection);
    }
    // Name and address go with it, as the operator asked.
    EXPECT_EQ(stored.Caption, QStringLiteral("Pinned"));
    EXPECT_EQ(stored.PeerHost, QStringLiteral("pinned.example"));
    EXPECT_TRUE(stored.pwd_v2.isEmpty());
    EXPECT_TRUE(stored.my_user_password_v2.isEmpty());
    EXPECT_TRUE(stored.inet_id_pin.isEmpty());
    EXPECT_TRUE(stored.certificate.isEmpty());
    EXPECT_TRUE(stored.mac.isEmpty());
    EXPECT_EQ(stored.last_version, 0);
    EXPECT_EQ(stored.last_beta_version, 0);
    EXPECT_TRUE(stored.last_text_version.isEmpty());
    // The connection itself keeps all of it.
    EXPECT_EQ(connection.password(), QStringLiteral("host-password"));
    EXPECT_EQ(connection.inet_id_pin, QStringLiteral("9876"));
}

TEST_F(PropertiesTest, RestoreDefaultsThenCancelOrOk)
{
    storeDefault([](TConnection& d) {
        d.Port = 6111;
        d.RenderMode = 2;
        d.ColorDepth = TCommonUtils::pf8bit;
        d.fps = 7;
    });
    // Keeps the stored bytes to show that the Cancel pass leaves them untouched.
    QByteArray stored;
    {
        QMutexLocker locker(options->recordLock);
        stored = options->default_connection;
    }
    for (bool accept : {false, true}) {
        TConnectionPropertiesForm form(nullptr);
        // The default-mode form loads the stored default, so it shows 6111 before Restore.
        EXPECT_EQ(child<QSpinBox>(form, "sbHostPort")->value(), 6111);
        TModalAnswer::whenShown<QWidget>([](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Confirm restore"));
            EXPECT_EQ(box->text(),
                      QStringLiteral("Are you sure you want to restore default parameters?"));
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
            box->button(QMessageBox::Yes)->click();
        });
        child<QDialogButtonBox>(form, "buttonBox")
            ->button(QDialogButtonBox::RestoreDefaults)
            ->click();
        // Restore puts the form at 5650, Normal, 16-bit and no fps limit, not at the stored
        // default with 6111.
        EXPECT_EQ(child<QSpinBox>(form, "sbHostPort")->value(), 5650);
        EXPECT_TRUE(child<QRadioButton>(form, "rbNormal")->isChecked());
        EXPECT_TRUE(child<QRadioButton>(form, "rbColor16")->isChecked());
        EXPECT_FALSE(child<QCheckBox>(form, "cbEnableFpsLimit")->isChecked());
        child<QDialogButtonBox>(form, "buttonBox")
            ->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
            ->click();
        // The lock is released when each pass ends, including on continue. After Ok the restored
        // values are written as RenderMode 1, pf16bit and fps 0.
        QMutexLocker locker(options->recordLock);
        if (!accept) {
            EXPECT_EQ(options->default_connection, stored);
            continue;
        }
        TConnection now;
        now.unSerialize(options->default_connection);
        EXPECT_EQ(now.Port, 5650);
        EXPECT_EQ(now.RenderMode, 1);
        EXPECT_EQ(now.ColorDepth, TCommonUtils::pf16bit);
        EXPECT_EQ(now.fps, 0);
    }
}

} // namespace
