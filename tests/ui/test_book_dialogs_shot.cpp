// Shows the address book manager, each page of the add wizard, the edit dialog, the
// About dialog and the agreement viewer as real windows and saves a picture of each
// for a person to look at. Runs only when QOR_XVFB_SHOT_DIR names the folder for the
// pictures (book_dialogs_xvfb.sh sets it and runs this on a private X server);
// otherwise skipped, so that the offscreen run of every test stays quick.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QTreeWidget>

#include <memory>

#include "bookserver/sync_server_connect.h"
#include "catalogue/address_book.h"
#include "catalogue/connection_manager.h"
#include "catalogue/opts.h"
#include "foundations/global_viewer.h"
#include "ui/fm_about_form.h"
#include "ui/fm_address_book_add_form.h"
#include "ui/fm_address_book_edit_form.h"
#include "ui/fm_address_book_list_form.h"
#include "ui/fm_lic_agreement_form.h"
#include "ui/mainwindow.h"
#include "ui/support_ui.h"

namespace {

// Saves what the screen shows of window (no window manager: no frame) as folder/name.
void shoot(QWidget& window, const QString& folder, const QString& name)
{
    // Waits until the window is mapped on the display, because a grab taken earlier can come back
    // blank or show an old picture. The file name goes into the failure message, so a missing
    // picture can be traced to its window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << name.toStdString();
    window.raise();
    window.activateWindow();
    // Gives the window 400 ms after it is raised and activated to finish painting before the
    // screen is read.
    QTest::qWait(400);
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // grabWindow with window id 0 reads from the whole screen, so the rectangle must be in screen
    // coordinates. frameGeometry gives that, where rect() would start at 0,0.
    const QRect area = window.frameGeometry();
    const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    ASSERT_FALSE(shot.isNull()) << name.toStdString();
    const QString path = QDir(folder).filePath(name);
    EXPECT_TRUE(shot.save(path, "PNG")) << path.toStdString();
}

TEST(BookDialogsShot, EveryWindowOnARealDisplay)
{
    // The test needs a real display to draw on. An empty or unset variable skips it, so it costs
    // nothing in the offscreen runs.
    const QString folder = qEnvironmentVariable("QOR_XVFB_SHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "QOR_XVFB_SHOT_DIR is not set";
    ASSERT_TRUE(QDir().mkpath(folder));
    // What the program shows: main installs its compiled-in translation.
    QTranslator translator;
    // Loads the translation from the compiled-in resources. If it is missing, the test fails
    // rather than saving pictures of untranslated text.
    ASSERT_TRUE(translator.load(QStringLiteral(":/i18n/qor/viewer_qor_en.qm")));
    QCoreApplication::installTranslator(&translator);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TUiDataFolder data(dir.path());
    // The fixture has the general book in the books folder and the lab book outside it. The
    // options list two more books: "archive", for which no file is ever written, and "ops", an
    // active synced book whose file is written below.
    ASSERT_TRUE(writeUiTextFile(data.booksPath() + "general_ab.xml", generalBookFixture()));
    const QString lab = dir.filePath("lab.xml");
    ASSERT_TRUE(writeUiTextFile(lab, labBookFixture()));
    ASSERT_TRUE(writeOptionsFixture(data.configPath() + "config.xml", lab, [&](TOpts& options) {
        auto* missing = new TAddressBook();
        missing->id = "archive";
        missing->caption = "Archive";
        missing->file_name = dir.filePath("archive.xml");
        options.address_book_list.books.append(missing);
        auto* shared = new TAddressBook();
        shared->id = "ops";
        shared->caption = "Operations (shared)";
        shared->active = true;
        shared->enable_online_sync = true;
        shared->file_name = data.booksPath() + "ab_sync_ops.xml";
        options.address_book_list.books.append(shared);
    }));
    ASSERT_TRUE(writeUiTextFile(data.booksPath() + "ab_sync_ops.xml", labBookFixture()));

    // Becomes GlobalViewer::AppMainForm before any dialog is built. It is destroyed at the end,
    // while the translator is still installed.
    auto window = std::make_unique<MainWindow>(nullptr);
    GlobalViewer::AppMainForm = window.get();

    {
        TAddressBookListForm manager(*window->controller(), window.get());
        manager.move(40, 40);
        manager.show();
        QTreeWidget* tree = manager.findChild<QTreeWidget*>("treeWidget");
        ASSERT_NE(tree, nullptr);
        // Selects the second row so the picture shows a selected book.
        tree->setCurrentItem(tree->topLevelItem(1));
        shoot(manager, folder, "book_manager.png");
        manager.hide();
    }

    // A server the wizard takes as the connected one, offering three books.
    TSyncServerConnect server;
    server.caption = "Books server";
    // Four books are offered, but the wizard is expected to list only three. One of the offered
    // ids, "ops", is the same as the synced book already in the options.
    const QList<QPair<QString, QString>> offered{{"sales", "Sales"},
                                                 {"ops", "Operations (shared)"},
                                                 {"lab2", "lab machines"},
                                                 {"branch", "Branch office"}};
    for (const auto& entry : offered) {
        auto* book = new TMyABEntity();
        book->id = entry.first;
        book->caption = entry.second;
        book->description = "Computers of " + entry.second.toLower();
        server.abList.books.append(book);
    }
    // Keeps the static lookup so it can be restored once the wizard's scope ends.
    const auto defaultLookup = TAddressBookAddForm::connectedServerLookup;
    TAddressBookAddForm::connectedServerLookup = [&server]() { return &server; };
    {
        TAddressBookAddForm wizard(window.get());
        wizard.move(40, 40);
        wizard.show();
        // The order is: the kind page, then Next with the default kind for the container page,
        // then Back, then the remote kind and Next for the server's books.
        shoot(wizard, folder, "book_wizard_kind.png");
        wizard.button(QWizard::NextButton)->click();
        shoot(wizard, folder, "book_wizard_container.png");
        wizard.button(QWizard::BackButton)->click();
        wizard.findChild<QRadioButton*>("rbKindRemote")->setChecked(true);
        wizard.button(QWizard::NextButton)->click();
        QTreeWidget* books = wizard.findChild<QTreeWidget*>("treeWidget");
        ASSERT_NE(books, nullptr);
        ASSERT_EQ(books->topLevelItemCount(), 3);
        // Ticks the first listed book so the picture shows a checked row.
        books->topLevelItem(0)->setCheckState(0, Qt::Checked);
        shoot(wizard, folder, "book_wizard_server_books.png");
        wizard.hide();
    }
    TAddressBookAddForm::connectedServerLookup = defaultLookup;

    {
        TAddressBookEditForm edit(GlobalViewer::ConnectionManager->getAddressBookById("lab-book"),
                                  window.get());
        edit.move(40, 40);
        edit.show();
        shoot(edit, folder, "book_edit.png");
    }
    {
        TAboutForm about(window.get());
        about.move(40, 40);
        about.show();
        shoot(about, folder, "about.png");
    }
    {
        TLicAgreement agreement(window.get());
        agreement.move(40, 40);
        agreement.show();
        shoot(agreement, folder, "agreement.png");
    }
    // The window goes first, and then the translator is removed. QCoreApplication does not own an
    // installed translator, and this one lives on the stack.
    window.reset();
    QCoreApplication::removeTranslator(&translator);
}

} // namespace
