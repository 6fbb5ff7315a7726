// The About dialog, the agreement viewer and the main window's help commands. Web
// addresses are caught by a URL handler of the test instead of reaching a browser.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSslSocket>
#include <QTranslator>
#include <QTemporaryDir>
#include <QUrl>

#include <openssl/crypto.h>

#include <memory>

#include "foundations/global_const.h"
#include "foundations/global_viewer.h"
#include "ui/fm_about_form.h"
#include "ui/fm_lic_agreement_form.h"
#include "ui/mainwindow.h"
#include "support/support_modal.h"
#include "ui/support_ui.h"

namespace {

// Reads the agreement text straight from the resource, so the viewer test compares against the
// same text; an unreadable resource yields an empty string, which the caller's ASSERT rejects.
QString agreementResource()
{
    QFile file(QString::fromLatin1(GlobalConst::EulaResPath));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

// Takes the place of the desktop's web browser for the schemes a link could use.
class TUrlCatcher : public QObject
{
    Q_OBJECT

public:
    // Registers this object for three schemes, so QDesktopServices::openUrl calls the open slot by
    // name instead of starting a browser.
    TUrlCatcher()
    {
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // Unsets the handlers, so that an openUrl in a later test does not reach a destroyed object.
    ~TUrlCatcher() override
    {
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(scheme);
    }

    // The URLs in the order they were opened; tests check that the list is empty or holds exactly
    // the expected one.
    QList<QUrl> opened;

public slots:
    // Must stay a slot, since the URL handler is found by its name through the meta-object.
    void open(const QUrl& url) { opened.append(url); }
};

namespace {

TEST(AboutForm, TitleVersionSiteAndCopyright)
{
    TAboutForm about;
    // Title and size are compared exactly, so any change to the form's text or geometry fails
    // here.
    EXPECT_EQ(about.windowTitle(), "About QOR Viewer beta 17");
    EXPECT_EQ(about.size(), QSize(716, 422));
    EXPECT_EQ(part<QLabel>(&about, "lbTitle")->text(), "<h1>QOR Viewer</h1>");
    QLabel* version = part<QLabel>(&about, "lbVersion");
    EXPECT_EQ(version->text(), "<a href=\"#\" style=\"color: black; text-decoration: none;\">"
                               "Version: 1.0.17.q (70250) beta 17</a>");
    EXPECT_EQ(version->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    // The version link never reaches a browser.
    EXPECT_FALSE(version->openExternalLinks());
    QLabel* feedback = part<QLabel>(&about, "lbFeedback");
    EXPECT_EQ(feedback->text(), QString("Web site: <a href=\"%1\">%2</a>")
                                    .arg(GlobalConst::MainSiteUrl, GlobalConst::SiteUrlTitle));
    EXPECT_TRUE(feedback->openExternalLinks());
    EXPECT_EQ(part<QGroupBox>(&about, "gbFeedback")->title(), "Feedback");
    EXPECT_EQ(part<QGroupBox>(&about, "gbCopyright")->title(), "Copyright");
    QLabel* copyright = part<QLabel>(&about, "lbCopyright");
    EXPECT_TRUE(copyright->wordWrap());
    EXPECT_TRUE(copyright->text().contains("All components of the Viewer module."));
    QLabel* image = part<QLabel>(&about, "lbImage");
    // A null pixmap would mean the image did not load.
    EXPECT_FALSE(image->pixmap(Qt::ReturnByValue).isNull());
    QPushButton* agreement = part<QPushButton>(&about, "pbLicAgreement");
    EXPECT_EQ(agreement->text(), "License agreement...");
    EXPECT_EQ(agreement->minimumWidth(), 130);
}

// With the program's compiled-in translation (main installs it), the copyright
// names the product; the texts the constructor sets name it anyway.
TEST(AboutForm, ProgramTranslationShowsTheProductNameEverywhere)
{
    QTranslator translator;
    // The ASSERT stops the test before installing when the resource is missing, so no translator
    // is left behind.
    ASSERT_TRUE(translator.load(QStringLiteral(":/i18n/qor/viewer_qor_en.qm")));
    // Installed before the form is built, so texts set in the constructor are translated.
    QCoreApplication::installTranslator(&translator);
    {
        TAboutForm about;
        EXPECT_EQ(part<QLabel>(&about, "lbCopyright")->text(),
                  "<html><head/><body><p>All components of the Viewer module.<br/>"
                  "Copyright &copy; QOR. All rights reserved.</p></body></html>");
        // Four visible texts are checked for a name that must not appear even with the translation
        // installed.
        for (const QString& text : {about.windowTitle(), part<QLabel>(&about, "lbTitle")->text(),
                                    part<QLabel>(&about, "lbFeedback")->text(),
                                    part<QLabel>(&about, "lbVersion")->text()})
            EXPECT_FALSE(text.contains("Brelvox")) << text.toStdString();
    }
    // Removed so that later tests in the same process see untranslated texts.
    QCoreApplication::removeTranslator(&translator);
}

TEST(AboutForm, VersionLinkShowsTheLoadedLibrariesAndOpensNoBrowser)
{
    TUrlCatcher browser;
    TAboutForm about;
    about.show();
    // Armed before the signal, because the message box runs modally inside the emit, which returns
    // only after the answer closes it.
    auto box = answerMessageBox(QMessageBox::Ok);
    // Emitting the signal directly stands in for a click on the link.
    emit part<QLabel>(&about, "lbVersion")->linkActivated("#");
    ASSERT_TRUE(box->shown);
    EXPECT_EQ(box->title, "Libraries");
    EXPECT_EQ(box->icon, QMessageBox::Information);
    EXPECT_EQ(box->buttons, QMessageBox::Ok);
    EXPECT_EQ(box->parent, &about);
    // Built from the toolkit's build-time and run-time OpenSSL strings and the loaded library's
    // own string, each ending in a newline.
    const QString expected =
        "Qt OpenSSL build version: " + QSslSocket::sslLibraryBuildVersionString() + "\n" +
        "Qt OpenSSL version: " + QSslSocket::sslLibraryVersionString() + "\n" +
        "External OpenSSL version: " + QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION)) + "\n";
    EXPECT_EQ(box->text, expected);
    // The library this process runs with, whatever its headers said.
    EXPECT_TRUE(box->text.contains(QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION))));
    // Requires the loaded library to be of major version 3.
    EXPECT_TRUE(box->text.contains("OpenSSL 3"));
    // The '#' link must not be handed to any URL handler.
    EXPECT_TRUE(browser.opened.isEmpty());
}

TEST(AboutForm, AgreementButtonOpensTheViewerAndClosingReturns)
{
    TAboutForm about;
    about.show();
    bool shownOverAbout = false;
    // The lambda captures locals by reference, which holds only because click() returns after the
    // modal viewer has closed.
    TModalAnswer::whenShown<TLicAgreement>([&](TLicAgreement* viewer) {
        shownOverAbout = viewer->parentWidget() == &about && viewer->isModal();
        viewer->close();
    });
    part<QPushButton>(&about, "pbLicAgreement")->click();
    EXPECT_TRUE(shownOverAbout);
    // Closing the viewer must leave the dialog that opened it open.
    EXPECT_TRUE(about.isVisible());
}

TEST(LicAgreement, ShowsTheResourceReadOnlyAndSelectable)
{
    const QString resource = agreementResource();
    ASSERT_FALSE(resource.isEmpty());
    TLicAgreement viewer;
    EXPECT_EQ(viewer.windowTitle(), "License agreement");
    EXPECT_EQ(viewer.size(), QSize(640, 480));
    QPlainTextEdit* text = part<QPlainTextEdit>(&viewer, "plainTextEdit");
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->toPlainText(), resource);
    // Every line of the resource is a line of its own.
    EXPECT_EQ(text->document()->blockCount(), resource.split('\n').size());
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(text->textInteractionFlags() & Qt::TextEditable);
    text->selectAll();
    text->copy();
    // Select-all and copy must return the resource unchanged, line breaks included.
    EXPECT_EQ(QApplication::clipboard()->text(), resource);
}

class HelpCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The data folder is redirected before the window is built, so whatever the window writes
        // lands in the temporary folder.
        data = std::make_unique<TUiDataFolder>(dir.path());
        window = std::make_unique<MainWindow>(nullptr);
        // The global points at this test's window for the test's duration.
        GlobalViewer::AppMainForm = window.get();
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp: the window first, then the environment
        // restore.
        window.reset();
        data.reset();
    }
    QAction* action(const char* name) { return part<QAction>(window.get(), name); }

    QTemporaryDir dir;
    std::unique_ptr<TUiDataFolder> data;
    std::unique_ptr<MainWindow> window;
};

TEST_F(HelpCommandsTest, OnlineHelpOpensTheHelpAddressInTheBrowser)
{
    TUrlCatcher browser;
    action("actOnlineHelp")->trigger();
    // Exactly one URL; a second entry would mean the command opened something else too.
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.opened.first(), QUrl(QString::fromLatin1(GlobalConst::LinkOnlineHelp)));
}

TEST_F(HelpCommandsTest, AboutAndAgreementRunModallyOverTheMainWindow)
{
    struct TCase
    {
        const char* action;
        const char* className;
    };
    // One case per help command; SCOPED_TRACE names the action that failed.
    for (const TCase c :
         {TCase{"actAbout", "TAboutForm"}, TCase{"actLicAgreement", "TLicAgreement"}}) {
        SCOPED_TRACE(c.action);
        QString shownClass;
        bool overWindow = false;
        // The untyped overload accepts any QDialog and records its class name, so a dialog of the
        // wrong type fails the comparison instead of timing out.
        TModalAnswer::whenShown([&](QWidget* top) {
            auto* dialog = qobject_cast<QDialog*>(top);
            if (!dialog)
                return false;
            shownClass = dialog->metaObject()->className();
            overWindow = dialog->parentWidget() == window.get() && dialog->isModal();
            // reject ends the dialog's modal loop, so trigger() returns.
            dialog->reject();
            return true;
        });
        action(c.action)->trigger();
        EXPECT_EQ(shownClass, c.className);
        EXPECT_TRUE(overWindow);
    }
}

} // namespace

#include "test_about_form.moc"
