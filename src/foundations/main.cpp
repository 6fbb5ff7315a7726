#include <QApplication>
#include <QStandardPaths>
#include <QTranslator>

#include "catalogue/connection_manager.h"
#include "foundations/global_const.h"
#include "foundations/global_viewer.h"
#include "foundations/large_pages.h"
#include "ui/mainwindow.h"

int main(int argc, char* argv[])
{
    // The application name is the only identity the program sets: the per-user
    // data folder ("QOR Viewer") is derived from it.
    QCoreApplication::setApplicationName(QString::fromLatin1(GlobalConst::AppNameViewer));

    // Before anything else is made: it may start the program once more, for large books.
    TLargePages::useForHeap(
        argv, TLargePages::bookBytesIn(
                  QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                  QLatin1Char('/') + TConnectionManager::AddressBookSubfolder));

    auto* translator = new QTranslator();
    translator->load(QStringLiteral(":/i18n/qor/viewer_qor_en.qm"));

    GlobalViewer::prepareWindowSystem();
    auto* app = new QApplication(argc, argv);
    QApplication::installTranslator(translator);

    int exitCode = 0;
    {
        MainWindow mainWindow(nullptr);
        // Published only now: nothing that runs inside the constructor may use it.
        GlobalViewer::AppMainForm = &mainWindow;
        mainWindow.show();
        exitCode = QApplication::exec();
    } // the destructor saves the address books and the options

    delete app;
    delete translator;
    return exitCode;
}
