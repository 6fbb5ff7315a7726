#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>

#include "foundations/global_const.h"
#include "foundations/global_viewer.h"
#include "foundations/instance_lock.h"
#include "foundations/large_pages.h"
#include "foundations/tick_count.h"
#include "support/support_wait.h"

#include <sys/mman.h>

#include <cstdint>

TEST(Startup, SingletonsAreNullBeforeTheMainWindowCreatesThem)
{
    EXPECT_EQ(GlobalViewer::Log, nullptr);
    EXPECT_EQ(GlobalViewer::IconLib, nullptr);
    EXPECT_EQ(GlobalViewer::ContextManager, nullptr);
    EXPECT_EQ(GlobalViewer::ConnectionManager, nullptr);
    EXPECT_EQ(GlobalViewer::ServerConnectContext, nullptr);
    EXPECT_EQ(GlobalViewer::AppMainForm, nullptr);
    EXPECT_TRUE(GlobalViewer::ConfigPath.isEmpty());
}

TEST(Startup, CompiledTranslationReplacesTheFormTexts)
{
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(":/i18n/qor/viewer_qor_en.qm")));
    EXPECT_EQ(translator.translate("MainWindow", "About Brelvox"), QStringLiteral("About QOR"));
    EXPECT_EQ(translator.translate("MainWindow", "About Brelvox..."),
              QStringLiteral("About QOR..."));
    EXPECT_EQ(translator.translate("MainWindow", "MainWindow"), QStringLiteral("QOR Viewer"));
    EXPECT_EQ(translator.translate("TRemoteScreenForm", "MainWindow"),
              QStringLiteral("QOR Viewer"));
    EXPECT_EQ(translator.translate("TAboutForm", "About Brelvox: Viewer"),
              QStringLiteral("About QOR: Viewer"));
    EXPECT_TRUE(translator.translate("MainWindow", "Something else").isEmpty());
}

TEST(Startup, OverridableSettingsFallBackToTheirDefaults)
{
    qunsetenv(GlobalConst::IdServerVariable);
    EXPECT_EQ(GlobalConst::idServerAddress(), QStringLiteral("id.qor.example"));
    qputenv(GlobalConst::IdServerVariable, "127.0.0.1");
    EXPECT_EQ(GlobalConst::idServerAddress(), QStringLiteral("127.0.0.1"));
    qunsetenv(GlobalConst::IdServerVariable);
    EXPECT_EQ(QByteArray::fromBase64(QByteArray(GlobalConst::SimpleCryptKey)).size(), 32);
    EXPECT_EQ(QString::fromLatin1(GlobalConst::R_AUTH_TEST_PHRASE).size(), 13);
}

namespace {

// The real program, offscreen, over a home and data folder of its own.
class TViewerProcess
{
public:
    // Started directly, or through the dynamic loader as some bundles start programs.
    enum TWay { Directly, ThroughTheLoader };

    explicit TViewerProcess(const QString& home) : fHome(home) {}
    ~TViewerProcess() { kill(); }

    QString dataFolder() const { return fHome + QStringLiteral("/QOR Viewer"); }

    // Starts it and waits until it holds the data folder's lock (its start-up is then
    // past everything that could end or restart it); errors says why not.
    bool start(TWay way = Directly)
    {
        const QString viewer = QDir(qEnvironmentVariable("QOR_BUILD_DIR")).filePath("qor-viewer");
        if (!QFile::exists(viewer)) {
            errors = viewer + QStringLiteral(" does not exist");
            return false;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("GLIBC_TUNABLES"));
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            environment.insert(QString::fromLatin1(name), fHome);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        fProcess.setProcessEnvironment(environment);
        if (way == ThroughTheLoader) {
            const QString loader = dynamicLoader();
            if (loader.isEmpty()) {
                errors = QStringLiteral("no dynamic loader found in this process's maps");
                return false;
            }
            fProcess.start(loader, {viewer});
        } else {
            fProcess.start(viewer, QStringList());
        }
        if (!fProcess.waitForStarted(10000)) {
            errors = fProcess.errorString();
            return false;
        }
        const QByteArray pid = QByteArray::number(fProcess.processId());
        const bool locked = processEventsUntil(
            [&]() { return lockHolder() == pid || fProcess.state() != QProcess::Running; });
        if (!locked || lockHolder() != pid) {
            errors = QString::fromLocal8Bit(fProcess.readAllStandardError());
            return false;
        }
        return true;
    }

    bool isRunning() const { return fProcess.state() == QProcess::Running; }
    qint64 pid() const { return fProcess.processId(); }
    // What /proc shows of it: its environment, one entry a line.
    QList<QByteArray> environment() const
    {
        QFile file(QStringLiteral("/proc/%1/environ").arg(fProcess.processId()));
        return file.open(QIODevice::ReadOnly) ? file.readAll().split('\0') : QList<QByteArray>();
    }
    // The process id the data folder's lock file names, as text (empty: no lock file).
    QByteArray lockHolder() const
    {
        QFile file(dataFolder() + QLatin1Char('/') + QLatin1String(TInstanceLock::FileName));
        return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed() : QByteArray();
    }
    // Ends it at once, as a crash would: it writes nothing and lets nothing go.
    void kill()
    {
        if (fProcess.state() == QProcess::NotRunning)
            return;
        fProcess.kill();
        // Reaped before anyone looks at its lock: a dead but unreaped process still
        // counts as running.
        fProcess.waitForFinished(10000);
    }

    QString errors;

private:
    // The dynamic loader this test runs under, which is the viewer's as well.
    static QString dynamicLoader()
    {
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (!maps.open(QIODevice::ReadOnly))
            return QString();
        for (const QByteArray& line : maps.readAll().split('\n')) {
            const int path = line.indexOf('/');
            if (path > 0 && line.contains("/ld-linux"))
                return QString::fromLocal8Bit(line.mid(path).trimmed());
        }
        return QString();
    }

    QString fHome;
    QProcess fProcess;
};

// Books of that many bytes, counted by size only: the program reads only the books
// its options name, so this one is never read.
void makeLargeBooks(const QString& dataFolder, qint64 bytes)
{
    const QString books = dataFolder + QStringLiteral("/address_books");
    ASSERT_TRUE(QDir().mkpath(books));
    QFile large(books + QStringLiteral("/counted_only.xml"));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    ASSERT_TRUE(large.resize(bytes));
}

} // namespace

// The program runs as it was started, whatever its books: it never executes its own
// image again, which fails under the dynamic loader and valgrind and would hand glibc's
// tunables to every program it starts.
TEST(Startup, TheProgramRunsAsStartedWhateverItsBooks)
{
    struct Case
    {
        const char* name;
        TViewerProcess::TWay way;
        qint64 bookBytes;
    };
    const Case cases[] = {
        {"small books", TViewerProcess::Directly, 0},
        {"large books", TViewerProcess::Directly, 64LL << 20},
        {"large books, through the dynamic loader", TViewerProcess::ThroughTheLoader, 64LL << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        TViewerProcess viewer(home.path());
        if (c.bookBytes > 0)
            makeLargeBooks(viewer.dataFolder(), c.bookBytes);
        ASSERT_TRUE(viewer.start(c.way)) << viewer.errors.toStdString();
        EXPECT_TRUE(viewer.isRunning());
        for (const QByteArray& entry : viewer.environment())
            EXPECT_FALSE(entry.startsWith("GLIBC_TUNABLES=")) << entry.constData();
    }
}

// A running viewer holds its data folder: nobody else gets the lock, however old the
// lock file; killed, it leaves the lock behind, and the next taker takes it over.
TEST(InstanceLock, ARunningViewerHoldsItsDataFolderUntilItDies)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    TViewerProcess viewer(home.path());
    ASSERT_TRUE(viewer.start()) << viewer.errors.toStdString();

    TInstanceLock second(viewer.dataFolder());
    EXPECT_EQ(second.take(), TInstanceLock::HeldElsewhere);
    // A viewer that has run for days: its lock file is old, and still holds.
    QFile file(viewer.dataFolder() + QLatin1Char('/') + QLatin1String(TInstanceLock::FileName));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(-3),
                                 QFileDevice::FileModificationTime));
    file.close();
    EXPECT_EQ(second.take(), TInstanceLock::HeldElsewhere);
    EXPECT_FALSE(second.isTaken());
    // Another data folder is another viewer's.
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    TInstanceLock elsewhere(other.filePath(QStringLiteral("QOR Viewer")));
    EXPECT_EQ(elsewhere.take(), TInstanceLock::Taken);

    viewer.kill();
    ASSERT_FALSE(viewer.lockHolder().isEmpty()) << "a killed viewer lets nothing go";
    EXPECT_EQ(second.take(), TInstanceLock::Taken);
    EXPECT_EQ(viewer.lockHolder(), QByteArray::number(QCoreApplication::applicationPid()));
    second.release();
    EXPECT_FALSE(second.isTaken());
    EXPECT_TRUE(viewer.lockHolder().isEmpty());
}

// Within one process as between two: one holder at a time; the folder is made when
// missing; where no lock file can be made, there is nothing to hold.
TEST(InstanceLock, OneHolderAtATimeAndNoneWhereNoFolderCanBe)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("data/QOR Viewer"));
    TInstanceLock first(folder);
    TInstanceLock second(folder);
    EXPECT_FALSE(first.isTaken());
    EXPECT_EQ(first.take(), TInstanceLock::Taken);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(first.take(), TInstanceLock::Taken); // taken again: still its own
    EXPECT_EQ(second.take(), TInstanceLock::HeldElsewhere);
    first.release();
    EXPECT_EQ(second.take(), TInstanceLock::Taken);
    EXPECT_EQ(first.take(), TInstanceLock::HeldElsewhere);
    second.release();

    // A data folder below a file cannot be made.
    QFile plain(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    TInstanceLock nowhere(dir.filePath(QStringLiteral("file/QOR Viewer")));
    EXPECT_EQ(nowhere.take(), TInstanceLock::Unavailable);
    EXPECT_FALSE(nowhere.isTaken());
}

namespace {

// The flags the kernel keeps for the mapping that holds the address ("" when none does).
QByteArray mappingFlagsAt(const void* address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return QByteArray();
    const auto at = reinterpret_cast<quintptr>(address);
    bool inside = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const int dash = line.indexOf('-');
        const int space = line.indexOf(' ');
        if (dash > 0 && space > dash && !line.startsWith("VmFlags")) {
            bool ok1 = false;
            bool ok2 = false;
            const quintptr start = line.left(dash).toULongLong(&ok1, 16);
            const quintptr end = line.mid(dash + 1, space - dash - 1).toULongLong(&ok2, 16);
            if (ok1 && ok2)
                inside = at >= start && at < end;
        } else if (inside && line.startsWith("VmFlags:")) {
            return line.mid(8).trimmed() + ' ';
        }
    }
    return QByteArray();
}

bool isMapped(const void* address)
{
    const auto page = reinterpret_cast<quintptr>(address) & ~quintptr(4095);
    return msync(reinterpret_cast<void*>(page), 1, MS_ASYNC) == 0;
}

} // namespace

// A screen's picture lies on memory advised for large pages: a mapping of its own
// aligned to a large page. Otherwise it is an image like any other: laid out as
// QImage lays it out, black, written in place (never copied away on the first
// write), painted on.
TEST(LargePages, ScreenImagesLieOnMemoryAdvisedForLargePages)
{
    struct Case
    {
        QSize size;
        QImage::Format format;
        bool ownMapping;
    };
    const Case cases[] = {
        {{1920, 1080}, QImage::Format_RGB32, true},
        {{3840, 2160}, QImage::Format_ARGB32_Premultiplied, true},
        {{1023, 1023}, QImage::Format_RGB888, true}, // lines padded to 32 bits
        {{100, 100}, QImage::Format_RGB32, false},   // smaller than one large page
    };
    const bool kernelHasThem = QFile::exists(QStringLiteral("/sys/kernel/mm/transparent_hugepage"));
    for (const Case& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1 x %2").arg(c.size.width()).arg(c.size.height()).toStdString());
        QImage image = TLargePages::image(c.size, c.format);
        ASSERT_FALSE(image.isNull());
        const QImage plain(c.size, c.format);
        EXPECT_EQ(image.size(), c.size);
        EXPECT_EQ(image.format(), c.format);
        EXPECT_EQ(image.bytesPerLine(), plain.bytesPerLine());
        const uchar* pixels = image.constBits();
        const auto address = reinterpret_cast<quintptr>(pixels);
        EXPECT_EQ(address % (2u << 20) == 0, c.ownMapping);
        if (c.ownMapping && kernelHasThem) {
            const QByteArray flags = mappingFlagsAt(pixels);
            EXPECT_TRUE(flags.contains(" hg ")) << flags.data();
        }
        const QByteArray zero(int(image.sizeInBytes()), '\0');
        EXPECT_EQ(QByteArray::fromRawData(reinterpret_cast<const char*>(pixels),
                                          int(image.sizeInBytes())),
                  zero);

        image.setPixel(c.size.width() - 1, c.size.height() - 1, 0xff123456u);
        {
            QPainter painter(&image);
            painter.fillRect(QRect(1, 1, 10, 10), QColor(0x20, 0x40, 0x60));
        }
        EXPECT_EQ(image.constBits(), pixels);
        EXPECT_EQ(image.pixel(5, 5), QColor(0x20, 0x40, 0x60).rgb());
        EXPECT_EQ(image.pixel(c.size.width() - 1, c.size.height() - 1), 0xff123456u);
        EXPECT_EQ(image.pixel(0, 0), image.hasAlphaChannel() ? 0u : 0xff000000u);
    }
}

// Copies share the pixels; the memory goes with the last of them, not before.
TEST(LargePages, ScreenImageMemoryGoesWithItsLastCopy)
{
    QImage image = TLargePages::image(QSize(1920, 1080), QImage::Format_RGB32);
    ASSERT_FALSE(image.isNull());
    image.fill(0xff336699u);
    const uchar* pixels = image.constBits();
    QImage copy = image;
    image = QImage();
    ASSERT_TRUE(isMapped(pixels));
    EXPECT_EQ(copy.constBits(), pixels);
    EXPECT_EQ(copy.pixel(1919, 1079), 0xff336699u);
    copy = QImage();
    EXPECT_FALSE(isMapped(pixels));
    EXPECT_FALSE(isMapped(pixels + 1920 * 1080 * 4 - 1));
}

TEST(LargePages, ScreenImagesOfNoOrTooLargeASizeAreNull)
{
    EXPECT_TRUE(TLargePages::image(QSize(), QImage::Format_RGB32).isNull());
    EXPECT_TRUE(TLargePages::image(QSize(0, 1080), QImage::Format_RGB32).isNull());
    EXPECT_TRUE(TLargePages::image(QSize(-5, 10), QImage::Format_RGB32).isNull());
    EXPECT_TRUE(TLargePages::image(QSize(1920, 1080), QImage::Format_Invalid).isNull());
    // More bytes than one image may hold.
    EXPECT_TRUE(TLargePages::image(QSize(65536, 65536), QImage::Format_RGB32).isNull());
    EXPECT_TRUE(TLargePages::image(QSize(600000000, 1), QImage::Format_RGB32).isNull());
}
