// Address-book load / save benchmark: generated books of 1 000, 10 000 and 50 000
// connections in nested folders. Each size runs in a child process of its own so
// that the peak memory reported is that size's. Times are CPU time of the thread.
//
//   bench_catalogue            all sizes
//   bench_catalogue 50000      one size
//   bench_catalogue 1000 FILE  one size, keeping a copy of the generated book as FILE

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <ctime>

#include "catalogue/connection_manager.h"
#include "foundations/global_viewer.h"

namespace {

// CPU time of this thread: other work on a busy machine does not count.
double threadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct TStopwatch
{
    double started = threadMs();
    double lap()
    {
        const double now = threadMs();
        const double ms = now - started;
        started = now;
        return ms;
    }
};

long peakKilobytes()
{
    struct rusage usage
    {
    };
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Folders ten wide and three deep under the book root (10 + 100 + 1000 at most),
// connections spread over them and the root.
void generate(TConnectionManager& manager, int connections)
{
    const int folderCount = qBound(10, connections / 40, 1110);
    QList<TGroup*> folders;
    for (int i = 0; i < folderCount; ++i) {
        auto* group = new TGroup();
        group->ab_id = TAddressBook::GeneralAddressBookId;
        group->caption = QStringLiteral("Folder %1").arg(i);
        const TGroup* parent = i < 10 ? nullptr : folders[(i - 10) / 10];
        group->runtimeParentId = parent ? parent->runtimeId : TAddressBook::GeneralAddressBookId;
        group->storedParentId = parent ? parent->storedId : QString();
        folders << group;
        manager.addGroup(*group);
    }
    for (int i = 0; i < connections; ++i) {
        auto* connection = new TConnection();
        connection->ab_id = TAddressBook::GeneralAddressBookId;
        const TGroup* parent = (i % 17 == 0) ? nullptr : folders[i % folderCount];
        connection->runtimeParentId =
            parent ? parent->runtimeId : TAddressBook::GeneralAddressBookId;
        connection->storedParentId = parent ? parent->storedId : QString();
        connection->Caption = QStringLiteral("Computer %1").arg(i);
        connection->PeerHost = QStringLiteral("host-%1.example.org").arg(i);
        connection->comment = QStringLiteral("generated");
        connection->use_internet_id = i % 3 == 0;
        connection->peer_id = QStringLiteral("%1").arg(100000000 + i);
        connection->my_user_name = QStringLiteral("operator");
        manager.addConnection(*connection);
    }
}

int runSize(int size, const QString& keepAs)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    GlobalViewer::ConfigPath = dir.path();
    TAddressBookList none;
    const QString file = dir.filePath(QStringLiteral("address_books/general_ab.xml"));

    {
        TConnectionManager source;
        source.setAddressBookList(none);
        source.fillRoots();
        generate(source, size);
        if (!source.saveAddressBooks())
            return 2;
    }
    const qint64 fileBytes = QFileInfo(file).size();
    if (!keepAs.isEmpty())
        QFile::copy(file, keepAs);

    TConnectionManager manager;
    manager.setAddressBookList(none);
    TStopwatch timer;
    if (!manager.loadAddressBooks())
        return 3;
    const double loadMs = timer.lap();
    manager.fillRoots();
    const double rootsMs = timer.lap();
    if (!manager.saveAddressBooks())
        return 4;
    const double saveMs = timer.lap();
    const long peakAfterSave = peakKilobytes();

    QStringList ids;
    for (TConnection* connection : manager.connections())
        ids << connection->runtimeId;
    timer.lap();
    int found = 0;
    for (const QString& id : qAsConst(ids))
        found += manager.getConnectionById(id) ? 1 : 0;
    const double lookUpNs = timer.lap() * 1e6 / qMax(1, ids.size());
    const int walked = manager.getConnectionList(TAddressBook::GeneralAddressBookId, true).size();
    const double walkMs = timer.lap();

    QFile raw(file);
    raw.open(QIODevice::ReadOnly);
    const QByteArray bytes = raw.readAll();
    timer.lap();
    QDomDocument document;
    document.setContent(bytes);
    const double domMs = timer.lap();

    std::printf(
        "%7d  %6.1f MB  load %8.1f ms  roots %6.3f ms  save %8.1f ms  "
        "load+save %8.1f ms  bare DOM parse %8.1f ms (load/DOM %.2f)  "
        "look-up %4.0f ns  walk %6.1f ms (%d/%d)  peak %5ld MB (with the DOM parse %5ld MB)\n",
        size, double(fileBytes) / 1e6, loadMs, rootsMs, saveMs, loadMs + saveMs, domMs,
        loadMs / domMs, lookUpNs, walkMs, walked, found, peakAfterSave / 1024,
        peakKilobytes() / 1024);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 1)
        return runSize(QString::fromLatin1(argv[1]).toInt(),
                       argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
    const int sizes[] = {1000, 10000, 50000};
    for (int size : sizes) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::number(size)});
        child.waitForFinished(-1);
        if (child.exitCode() != 0)
            std::printf("%7d  failed (%d)\n", size, child.exitCode());
    }
    return 0;
}
