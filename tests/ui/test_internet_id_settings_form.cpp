// The Internet-ID server settings dialog: what is enabled for which choice, a port
// outside the range shown and saved clamped, Cancel leaving the caller's record as it
// was, the masked PIN.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "hostlink/internet_id_settings.h"
#include "ui/fm_internet_id_settings_form.h"

#include "ui/support_ui.h"

namespace {

// Serializes the whole record into bytes. Two records can then be compared in one equality check,
// and any field the dialog changed or dropped shows up as a difference.
QByteArray textOf(TInternetIdSettings& settings)
{
    QByteArray text;
    settings.serialize(text);
    return text;
}

// Gives every field a value that differs from a default-constructed record, including a custom
// server and a PIN. A dialog that reset or lost any of them would then fail the serialized
// comparisons below.
void fillCustom(TInternetIdSettings& settings)
{
    settings.internet_id = QStringLiteral("123-456-789");
    settings.use_inet_connection = true;
    settings.use_custom_inet_server = true;
    settings.inet_server = QStringLiteral("ids.example");
    settings.inet_id_port = 7000;
    settings.use_inet_id_ipv6 = true;
    settings.inet_id_use_pin = true;
    settings.inet_id_pin = QStringLiteral("4711");
}

// One row of the enabling table. custom and usePin are written into the record before the dialog
// opens; serverEnabled and pinEnabled are the enabled states the widgets must show.
struct EnablingCase
{
    const char* name;
    bool custom;
    bool usePin;
    bool serverEnabled; // server, IPv6, port and the PIN box
    bool pinEnabled;
};

// Lets gtest print the case name in test names and failure output instead of the raw struct bytes.
void PrintTo(const EnablingCase& c, std::ostream* os)
{
    *os << c.name;
}

class IdSettingsEnabling : public ::testing::TestWithParam<EnablingCase>
{
};

TEST_P(IdSettingsEnabling, WidgetsFollowDefaultServerAndPin)
{
    const EnablingCase& c = GetParam();
    TInternetIdSettings settings;
    fillCustom(settings);
    // Only the two flags under test vary. The other fields keep fillCustom's values, so the texts
    // checked below are known for every case.
    settings.use_custom_inet_server = c.custom;
    settings.inet_id_use_pin = c.usePin;
    TInternetIdSettingsForm form(settings);
    // The checkbox shows the inverse of use_custom_inet_server: custom true means unchecked.
    EXPECT_EQ(child<QCheckBox>(form, "cbUseDefault")->isChecked(), !c.custom);
    EXPECT_EQ(child<QLineEdit>(form, "leServerAddress")->isEnabled(), c.serverEnabled);
    EXPECT_EQ(child<QCheckBox>(form, "cbUseIPv6")->isEnabled(), c.serverEnabled);
    EXPECT_EQ(child<QSpinBox>(form, "sbPort")->isEnabled(), c.serverEnabled);
    EXPECT_EQ(child<QCheckBox>(form, "cbUsePin")->isEnabled(), c.serverEnabled);
    // The PIN field needs both a custom server and the PIN flag. customNoPin shows that an enabled
    // PIN checkbox alone does not enable it.
    EXPECT_EQ(child<QLineEdit>(form, "lePin")->isEnabled(), c.pinEnabled);
    // Loaded whatever is enabled.
    EXPECT_EQ(child<QLineEdit>(form, "leServerAddress")->text(), QStringLiteral("ids.example"));
    EXPECT_EQ(child<QLineEdit>(form, "lePin")->text(), QStringLiteral("4711"));
    // The PIN is a secret.
    EXPECT_EQ(child<QLineEdit>(form, "lePin")->echoMode(), QLineEdit::Password);
}

// In defaultServer the PIN flag is set, yet everything stays disabled, so the default server
// overrides the PIN flag.
INSTANTIATE_TEST_SUITE_P(Cases, IdSettingsEnabling,
                         ::testing::Values(EnablingCase{"defaultServer", false, true, false, false},
                                           EnablingCase{"customWithPin", true, true, true, true},
                                           EnablingCase{"customNoPin", true, false, true, false}));

TEST(IdSettingsForm, ClickingDefaultAndPinEnablesStepByStep)
{
    TInternetIdSettings settings;
    // A default-constructed record opens on the default server, which the first check relies on.
    TInternetIdSettingsForm form(settings);
    // Shown so the mouse clicks below are delivered to real, laid-out widgets.
    form.show();
    EXPECT_FALSE(child<QLineEdit>(form, "leServerAddress")->isEnabled());
    // A real click at x=4, half the box's height, hits the check indicator and goes through the
    // toggle signal, not only setChecked.
    QTest::mouseClick(child<QCheckBox>(form, "cbUseDefault"), Qt::LeftButton, {},
                      QPoint(4, child<QCheckBox>(form, "cbUseDefault")->height() / 2));
    EXPECT_FALSE(child<QCheckBox>(form, "cbUseDefault")->isChecked());
    EXPECT_TRUE(child<QLineEdit>(form, "leServerAddress")->isEnabled());
    EXPECT_TRUE(child<QCheckBox>(form, "cbUsePin")->isEnabled());
    // At this point the PIN checkbox is enabled but unchecked, so the PIN field stays disabled
    // until the second click.
    EXPECT_FALSE(child<QLineEdit>(form, "lePin")->isEnabled());
    QTest::mouseClick(child<QCheckBox>(form, "cbUsePin"), Qt::LeftButton, {},
                      QPoint(4, child<QCheckBox>(form, "cbUsePin")->height() / 2));
    EXPECT_TRUE(child<QLineEdit>(form, "lePin")->isEnabled());
}

// stored is put into the record; shown is both the spin box value after loading and what OK must
// save.
struct PortCase
{
    int stored;
    int shown;
};

class IdSettingsPort : public ::testing::TestWithParam<PortCase>
{
};

TEST_P(IdSettingsPort, ShownClampedAndSavedAsShown)
{
    TInternetIdSettings settings;
    fillCustom(settings);
    settings.inet_id_port = GetParam().stored;
    TInternetIdSettingsForm form(settings);
    EXPECT_EQ(child<QSpinBox>(form, "sbPort")->value(), GetParam().shown);
    // OK accepts the dialog and writes the widgets into form.settings, the dialog's own copy.
    child<QDialogButtonBox>(form, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.settings.inet_id_port, GetParam().shown);
    // Everything else comes back as given.
    TInternetIdSettings expected;
    fillCustom(expected);
    expected.inet_id_port = GetParam().shown;
    // Comparing the whole serialized record proves the port is the only field that changed.
    EXPECT_EQ(textOf(form.settings), textOf(expected));
}

// 0 and -5 rise to 1, and 65536 drops to 65535. The bounds 1 and 65535 and an ordinary 5655 pass
// unchanged, so the valid range is 1 to 65535.
INSTANTIATE_TEST_SUITE_P(Ports, IdSettingsPort,
                         ::testing::Values(PortCase{0, 1}, PortCase{-5, 1}, PortCase{1, 1},
                                           PortCase{65535, 65535}, PortCase{65536, 65535},
                                           PortCase{5655, 5655}));

TEST(IdSettingsForm, CancelLeavesTheCallersRecordAndOkWritesOnlyTheCopy)
{
    TInternetIdSettings settings;
    fillCustom(settings);
    // Snapshot of the caller's record, taken before any dialog touches it.
    const QByteArray before = textOf(settings);
    {
        TInternetIdSettingsForm form(settings);
        // Edits made in the open dialog that Cancel must discard.
        child<QCheckBox>(form, "cbUseDefault")->setChecked(true);
        child<QLineEdit>(form, "leServerAddress")->setText(QStringLiteral("other.example"));
        child<QLineEdit>(form, "lePin")->setText(QStringLiteral("0000"));
        child<QDialogButtonBox>(form, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
        EXPECT_EQ(form.result(), QDialog::Rejected);
        // After Cancel, form.settings still holds the loaded server. Widget edits reach the copy
        // only on OK.
        EXPECT_EQ(form.settings.inet_server, QStringLiteral("ids.example"));
    }
    EXPECT_EQ(textOf(settings), before);
    {
        // A second dialog on the same record, this time accepted.
        TInternetIdSettingsForm form(settings);
        child<QCheckBox>(form, "cbUseDefault")->setChecked(true);
        child<QLineEdit>(form, "leServerAddress")->setText(QStringLiteral("other.example"));
        child<QDialogButtonBox>(form, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        EXPECT_FALSE(form.settings.use_custom_inet_server);
        // The typed address is saved even though the default server is chosen. The disabled field
        // is kept, not cleared.
        EXPECT_EQ(form.settings.inet_server, QStringLiteral("other.example"));
        // The id and the connection kind pass through untouched.
        EXPECT_EQ(form.settings.internet_id, QStringLiteral("123-456-789"));
        EXPECT_TRUE(form.settings.use_inet_connection);
    }
    // Even after OK the caller's record matches the snapshot. The caller has to read form.settings
    // to get the result.
    EXPECT_EQ(textOf(settings), before);
}

} // namespace
