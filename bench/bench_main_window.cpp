// Start-up of the main window over large address books and full refreshes of both
// views: time per phase and the peak memory of the process.
//
// Books of 1 000, 10 000 and 50 000 connections; 10 000 of them (or all, for the
// smallest book) sit in one folder "Big", which is the folder open last, the rest
// are spread over 200 folders two levels deep. The books are written by the
// program's own book writer, every field of every record, as a user's book is after
// the first exit. Each size runs in a process of its own so that its peak memory is
// its own.
//
// Run by hand: bench_main_window            (all sizes)
//              bench_main_window 50000      (one size)
//              bench_main_window --write-book 50000 DATA_FOLDER
//                                           (only writes the book and the configuration)
// Offscreen unless QT_QPA_PLATFORM is set. Targets: 50 000 connections start in
// under 3 s; a refresh of the 10 000-row folder takes under 200 ms.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdio>
#include <memory>

#include "catalogue/book_file.h"
#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "catalogue/group.h"
#include "catalogue/opts.h"
#include "foundations/common_utils.h"
#include "foundations/global_viewer.h"
#include "ui/address_book_ui_controller.h"
#include "ui/mainwindow.h"

namespace {

constexpr int FolderCount = 200;

long peakMemoryKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// The book as the program itself writes it (every field of every record, as a
// user's book is after the first exit): the records are made in memory and saved by
// the program's own book writer. A file written by hand with a few fields each would
// be a fraction of the size and read faster than any real book.
bool writeBookFile(int connections, const QString& fileName)
{
    const int big = qMin(connections, 10000);
    QList<TGroup*> groups;
    auto addGroup = [&groups](const QString& id, const QString& parent, const QString& caption) {
        auto* group = new TGroup();
        group->storedId = id;
        group->storedParentId = parent;
        group->caption = caption;
        groups << group;
    };
    addGroup(QStringLiteral("{big}"), QString(), QStringLiteral("Big"));
    for (int i = 0; i < FolderCount; ++i)
        addGroup(QStringLiteral("{f%1}").arg(i),
                 i < 20 ? QString() : QStringLiteral("{f%1}").arg(i % 20),
                 QStringLiteral("Folder %1").arg(i));
    QList<TConnection*> records;
    records.reserve(connections);
    for (int i = 0; i < connections; ++i) {
        auto* connection = new TConnection();
        connection->storedId = QStringLiteral("{c%1}").arg(i);
        connection->storedParentId =
            i < big ? QStringLiteral("{big}") : QStringLiteral("{f%1}").arg(i % FolderCount);
        connection->Caption = QStringLiteral("PC%1").arg(i);
        connection->PeerHost = QStringLiteral("10.0.%1.%2").arg(i / 256 % 256).arg(i % 256);
        connection->sort_order = i % 7;
        records << connection;
    }
    const bool written = TBookFile::write(fileName, groups, records);
    qDeleteAll(records);
    qDeleteAll(groups);
    return written;
}

double ms(QElapsedTimer& timer)
{
    const double value = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    return value;
}

// Writes the generated book and a configuration that opens it on "Big" into the
// program's data folder.
bool writeBook(int connections, const QString& dataFolder)
{
    const QString config = TCommonUtils::includeTrailingPathDelimiter(dataFolder);
    const QString book = config + "address_books/general_ab.xml";
    if (!QDir().mkpath(QFileInfo(book).absolutePath()) || !writeBookFile(connections, book))
        return false;
    TOpts options(config + "config.xml");
    options.last_xml_group_id = QStringLiteral("{big}");
    options.last_address_book_id = QStringLiteral("general");
    return options.save(true);
}

int runOne(int connections)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
    if (!writeBook(connections,
                   QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)))
        return 1;

    QElapsedTimer timer;
    timer.start();
    QElapsedTimer total;
    total.start();
    auto window = std::make_unique<MainWindow>(nullptr);
    const double construct = ms(timer);
    GlobalViewer::AppMainForm = window.get();
    window->show();
    QCoreApplication::processEvents();
    const double shown = ms(timer);
    const double startUp = double(total.nsecsElapsed()) / 1e6;

    TAddressBookUiController* controller = window->controller();
    const int rows =
        window->findChild<QTreeView*>(QStringLiteral("tvConnections"))->model()->rowCount();
    controller->syncItemsTree();
    QCoreApplication::processEvents();
    const double itemsRefresh = ms(timer);
    controller->syncGroupsTree();
    QCoreApplication::processEvents();
    const double groupsRefresh = ms(timer);
    // A reload frees every record: the next refresh re-points every row.
    GlobalViewer::ConnectionManager->loadAddressBooks();
    const double reload = ms(timer);
    controller->syncGroupsTree();
    controller->syncItemsTree();
    QCoreApplication::processEvents();
    const double refreshAfterReload = ms(timer);
    window.reset();
    const double shutDown = ms(timer);

    std::printf("%6d connections, %5d rows shown | construct %8.1f ms  shown %7.1f ms  "
                "start-up %8.1f ms | refresh: items %7.1f ms  folders %7.1f ms | "
                "reload %7.1f ms  refresh after reload %7.1f ms | shut-down %8.1f ms | "
                "peak %ld KiB\n",
                connections, rows, construct, shown, startUp, itemsRefresh, groupsRefresh, reload,
                refreshAfterReload, shutDown, peakMemoryKiB());
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication::setApplicationName(QStringLiteral("QOR Viewer Bench"));
    QApplication app(argc, argv);
    // Only the files, for bench_start_xvfb.sh, which starts the real program on them.
    if (argc > 3 && QByteArray(argv[1]) == "--write-book")
        return writeBook(QString::fromLocal8Bit(argv[2]).toInt(), QString::fromLocal8Bit(argv[3]))
                   ? 0
                   : 1;
    if (argc > 1)
        return runOne(QString::fromLocal8Bit(argv[1]).toInt());
    int result = 0;
    for (int size : {1000, 10000, 50000}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::number(size)});
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            result = 1;
    }
    return result;
}
