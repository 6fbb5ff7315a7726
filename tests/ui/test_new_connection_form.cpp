// The New connection dialog: the name follows the address until edited, OK follows
// the trimmed texts, Return and Escape, the texts handed back as typed, and the help
// link.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "foundations/global_const.h"
#include "ui/fm_new_connection_form.h"

#include "ui/support_ui.h"

namespace {

// Takes the URLs the desktop would have opened, so that no browser starts.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Each URL handed to open(), in order; the help-link test expects exactly one.
    QList<QUrl> urls;
public slots:
    // Found by name through QDesktopServices::setUrlHandler, which calls it with the URL in place
    // of the system handler for the registered scheme.
    void open(const QUrl& url) { urls.append(url); }
};

// One typing scenario: the texts typed, the title the form should report, and whether OK ends up
// enabled.
struct TypingCase
{
    const char* name;
    const char* address;   // typed into the address field
    const char* nameFirst; // typed into the name field before the address ("" none)
    const char* wantName;
    bool okEnabled;
};

// Lets gtest name a failing parameter by its case name rather than dumping the struct's bytes.
void PrintTo(const TypingCase& c, std::ostream* os)
{
    *os << c.name;
}

class NewConnectionTyping : public ::testing::TestWithParam<TypingCase>
{
};

TEST_P(NewConnectionTyping, NameFollowsAddressUntilEditedAndOkFollowsTrimmedTexts)
{
    const TypingCase& c = GetParam();
    TNewConnectionForm form;
    form.show();
    EXPECT_FALSE(child<QPushButton>(form, "pbOk")->isEnabled());
    // An empty nameFirst skips the name field, so the title is left free to follow the address.
    if (*c.nameFirst)
        QTest::keyClicks(child<QLineEdit>(form, "leName"), QString::fromUtf8(c.nameFirst));
    QTest::keyClicks(child<QLineEdit>(form, "leAddress"), QString::fromUtf8(c.address));
    EXPECT_EQ(form.connectionTitle(), QString::fromUtf8(c.wantName));
    EXPECT_EQ(form.connectionAddress(), QString::fromUtf8(c.address));
    // OK depends on the trimmed texts, so an address of "   " or a name of " " leaves it off,
    // while the getters still return the untrimmed text, as keptAsTyped shows.
    EXPECT_EQ(child<QPushButton>(form, "pbOk")->isEnabled(), c.okEnabled);

    // Return accepts exactly when OK is enabled.
    QTest::keyClick(child<QLineEdit>(form, "leAddress"), Qt::Key_Return);
    // With OK disabled, Return neither accepts nor closes the dialog.
    EXPECT_EQ(form.result() == QDialog::Accepted, c.okEnabled);
    EXPECT_EQ(form.isVisible(), !c.okEnabled);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewConnectionTyping,
    ::testing::Values(TypingCase{"ipFollows", "10.0.0.5", "", "10.0.0.5", true},
                      TypingCase{"nameEditedFirst", "10.0.0.5", "Lab PC", "Lab PC", true},
                      TypingCase{"blanksOnly", "   ", "", "   ", false},
                      TypingCase{"blankName", "host.example", " ", " ", false},
                      TypingCase{"keptAsTyped", "  123 456 789 ", "", "  123 456 789 ", true}));

TEST(NewConnectionForm, OpensWithFocusOnAddressAndTabOrder)
{
    TNewConnectionForm form;
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // Depends on the active-window wait above, because focusWidget() reports no widget until the
    // window holds the focus.
    EXPECT_EQ(QApplication::focusWidget(), child<QLineEdit>(form, "leAddress"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("New connection"));
    // Tab moves from the address field to the name field.
    EXPECT_EQ(child<QLineEdit>(form, "leAddress")->nextInFocusChain(),
              child<QLineEdit>(form, "leName"));
    EXPECT_FALSE(form.showAdvanced());
    child<QCheckBox>(form, "cbAdvanced")->setChecked(true);
    EXPECT_TRUE(form.showAdvanced());
}

TEST(NewConnectionForm, EscapeAndCancelReject)
{
    TNewConnectionForm form;
    form.show();
    QTest::keyClicks(child<QLineEdit>(form, "leAddress"), QStringLiteral("host"));
    // Escape rejects and closes even after text has been typed.
    QTest::keyClick(child<QLineEdit>(form, "leAddress"), Qt::Key_Escape);
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_FALSE(form.isVisible());

    TNewConnectionForm other;
    other.show();
    QTest::keyClicks(child<QLineEdit>(other, "leAddress"), QStringLiteral("host"));
    child<QPushButton>(other, "pbCancel")->click();
    EXPECT_EQ(other.result(), QDialog::Rejected);
}

TEST(NewConnectionForm, HelpLinkOpensTheInternetIdPageAndKeepsTheDialog)
{
    UrlCatcher catcher;
    // Routes https URLs to catcher.open so no browser starts; it is unset right after the click so
    // that later tests get the default handler back.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    TNewConnectionForm form;
    form.show();
    QTest::keyClicks(child<QLineEdit>(form, "leAddress"), QStringLiteral("10.1.1.1"));
    // The href passed is "#", yet the form is expected to open the fixed help URL, while the typed
    // address and the derived title stay untouched.
    emit child<QLabel>(form, "lbAddress")->linkActivated(QStringLiteral("#"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls.first(), QUrl(QString::fromLatin1(GlobalConst::InternetIdHelpUrl)));
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.connectionAddress(), QStringLiteral("10.1.1.1"));
    EXPECT_EQ(form.connectionTitle(), QStringLiteral("10.1.1.1"));
}

} // namespace

#include "test_new_connection_form.moc"
