#include <QApplication>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTranslator>

#include "foundations/global_const.h"
#include "foundations/global_viewer.h"
#include "foundations/instance_lock.h"
#include "foundations/log_categories.h"
#include "ui/mainwindow.h"

namespace {

// A second start on a data folder that a running viewer holds: told, and nothing read
// or written there.
void reportAlreadyRunning(const QString& dataFolder)
{
    const QString text =
        QCoreApplication::translate("main", "QOR Viewer is already running for this data folder.");
    qCWarning(lcFoundations).noquote() << text << dataFolder;
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(GlobalConst::AppNameViewer), text,
                    QMessageBox::Ok);
    box.setInformativeText(dataFolder);
    box.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    // The application name is the only identity the program sets: the per-user
    // data folder ("QOR Viewer") is derived from it.
    QCoreApplication::setApplicationName(QString::fromLatin1(GlobalConst::AppNameViewer));

    auto* translator = new QTranslator();
    translator->load(QStringLiteral(":/i18n/qor/viewer_qor_en.qm"));

    GlobalViewer::prepareWindowSystem();
    auto* app = new QApplication(argc, argv);
    QApplication::installTranslator(translator);

    int exitCode = 0;
    {
        // Taken before the main window reads the options and the books, and kept
        // until it has written them at exit.
        TInstanceLock instanceLock(
            QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
        const TInstanceLock::TResult locked = instanceLock.take();
        if (locked == TInstanceLock::HeldElsewhere) {
            reportAlreadyRunning(instanceLock.folder());
            exitCode = 1;
        } else {
            if (locked == TInstanceLock::Unavailable)
                qCWarning(lcFoundations).noquote()
                    << "No lock could be taken in the data folder" << instanceLock.folder();
            GlobalViewer::InstanceLock = &instanceLock;
            MainWindow mainWindow(nullptr);
            // Published only now: nothing that runs inside the constructor may use it.
            GlobalViewer::AppMainForm = &mainWindow;
            mainWindow.show();
            exitCode = QApplication::exec();
        } // the main window's destructor saves the address books and the options
        GlobalViewer::InstanceLock = nullptr;
    }

    delete app;
    delete translator;
    return exitCode;
}
