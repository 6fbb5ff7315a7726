// Address-book load / save benchmark: generated books of 1 000, 10 000 and 50 000
// connections in nested folders. Each size runs in a child process of its own so
// that the peak memory reported is that size's. Times are CPU time of the thread;
// loading also makes records on worker threads, so its wall time is given as well.
//
//   bench_catalogue            all sizes
//   bench_catalogue 50000      one size
//   bench_catalogue 1000 FILE  one size, keeping a copy of the generated book as FILE
//   bench_catalogue 50000 used one size of a book in use (below)
//
// Every connection element holds all 47 field elements (the file format writes each
// one), most of them empty or short, as in a book that was only filled in. A book in
// use also holds what the first logins stored: for one connection in four a pinned
// host certificate (about 900 bytes), the host's hardware address and version, and
// a saved password.

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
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
void generate(TConnectionManager& manager, int connections, bool used)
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
        if (used && i % 4 == 0) {
            QByteArray certificate(900, Qt::Uninitialized);
            for (int b = 0; b < certificate.size(); ++b)
                certificate[b] = char((i * 131 + b * 7) & 0xff);
            connection->certificate = certificate;
            connection->mac = QStringLiteral("52:54:00:%1:%2:%3")
                                  .arg(i & 0xff, 2, 16, QLatin1Char('0'))
                                  .arg((i >> 8) & 0xff, 2, 16, QLatin1Char('0'))
                                  .arg((i >> 16) & 0xff, 2, 16, QLatin1Char('0'));
            connection->last_version = 70250;
            connection->last_text_version = QStringLiteral("7.0.2.50");
            connection->SavePass = true;
            connection->setPassword(QStringLiteral("secret-%1").arg(i));
        }
        manager.addConnection(*connection);
    }
}

int runSize(int size, bool used, const QString& keepAs)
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
        generate(source, size, used);
        if (!source.saveAddressBooks())
            return 2;
    }
    const qint64 fileBytes = QFileInfo(file).size();
    if (!keepAs.isEmpty())
        QFile::copy(file, keepAs);

    TConnectionManager manager;
    manager.setAddressBookList(none);
    TStopwatch timer;
    QElapsedTimer wall;
    wall.start();
    if (!manager.loadAddressBooks())
        return 3;
    const double loadWallMs = double(wall.nsecsElapsed()) / 1e6;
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
        "%7d%s  %6.1f MB  load %8.1f ms (wall %8.1f ms)  roots %6.3f ms  save %8.1f ms  "
        "load+save %8.1f ms  bare DOM parse %8.1f ms (load/DOM %.2f)  "
        "look-up %4.0f ns  walk %6.1f ms (%d/%d)  peak %5ld MB (with the DOM parse %5ld MB)\n",
        size, used ? " used" : "", double(fileBytes) / 1e6, loadMs, loadWallMs, rootsMs, saveMs,
        loadMs + saveMs, domMs, loadMs / domMs, lookUpNs, walkMs, walked, found,
        peakAfterSave / 1024, peakKilobytes() / 1024);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 1) {
        const QStringList arguments = app.arguments().mid(2);
        const bool used = arguments.contains(QStringLiteral("used"));
        QString keepAs;
        for (const QString& argument : arguments) {
            if (argument != QStringLiteral("used"))
                keepAs = argument;
        }
        return runSize(QString::fromLatin1(argv[1]).toInt(), used, keepAs);
    }
    const struct
    {
        int size;
        bool used;
    } runs[] = {{1000, false}, {10000, false}, {50000, false}, {50000, true}};
    for (const auto& run : runs) {
        QStringList arguments{QString::number(run.size)};
        if (run.used)
            arguments << QStringLiteral("used");
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        child.waitForFinished(-1);
        if (child.exitCode() != 0)
            std::printf("%7d  failed (%d)\n", run.size, child.exitCode());
    }
    return 0;
}
