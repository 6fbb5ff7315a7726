#include "ui/mainwindow.h"

#include <QDir>
#include <QSslSocket>
#include <QStandardPaths>

#include "foundations/global_const.h"
#include "foundations/global_viewer.h"

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    // Loads the TLS library before any worker thread can race to do it.
    QSslSocket::supportsSsl();
    GlobalViewer::initGlobalViewer();
    GlobalViewer::ConfigPath =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/";
    setWindowTitle(QString::fromLatin1(GlobalConst::AppNameViewer) + " [" +
                   GlobalConst::VersionText + " beta " + QString::number(17) + "]");
    resize(800, 600);
}

MainWindow::~MainWindow()
{
    GlobalViewer::AppMainForm = nullptr;
}
