#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>

#include "foundations/global_const.h"
#include "foundations/global_viewer.h"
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

TEST(Startup, LargePageTunableJoinsWhatTheEnvironmentSetsAndNeverOverridesIt)
{
    struct Case
    {
        const char* current;
        const char* wanted;
    };
    const Case cases[] = {
        {nullptr, "glibc.malloc.hugetlb=1"},
        {"", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.tcache_count=0", "glibc.malloc.tcache_count=0:glibc.malloc.hugetlb=1"},
        // The operator's own choice stands, off as well as on.
        {"glibc.malloc.hugetlb=0", ""},
        {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2", ""},
    };
    for (const Case& c : cases) {
        char buffer[256];
        EXPECT_STREQ(TLargePages::tunablesWith(c.current, buffer, sizeof buffer), c.wanted)
            << (c.current ? c.current : "(unset)");
    }
    // A value that does not fit is not cut short: the program then starts as it is.
    const QByteArray longValue(300, 'x');
    char small[256];
    EXPECT_STREQ(TLargePages::tunablesWith(longValue.constData(), small, sizeof small), "");
}

TEST(Startup, BookBytesCountTheBooksOfTheFolderOnly)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto write = [&](const QString& name, int bytes) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray(bytes, '<')), bytes);
    };
    write(QStringLiteral("general_ab.xml"), 1000);
    write(QStringLiteral("ab_sync_7.xml"), 234);
    write(QStringLiteral("notes.txt"), 5000);
    write(QStringLiteral("general_ab.xml.tmp"), 7000);
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("old.xml")));
    EXPECT_EQ(TLargePages::bookBytesIn(folder.path()), 1234);
    EXPECT_EQ(TLargePages::bookBytesIn(folder.filePath(QStringLiteral("missing"))), 0);
}

namespace {

// The real program over a data folder of its own, until its window system is up
// (by then it has decided whether to start once more); what its environment and its
// name are then.
struct TStarted
{
    QList<QByteArray> environment;
    QByteArray name;
    bool running = false;
    QString errors;
};

TStarted startViewer(const QString& home)
{
    TStarted started;
    const QString viewer = QDir(qEnvironmentVariable("QOR_BUILD_DIR")).filePath("qor-viewer");
    if (!QFile::exists(viewer)) {
        started.errors = viewer + QStringLiteral(" does not exist");
        return started;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("GLIBC_TUNABLES"));
    environment.remove(QString::fromLatin1(TLargePages::RestartedVariable));
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        environment.insert(QString::fromLatin1(name), home);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(viewer, QStringList());
    if (!process.waitForStarted(10000))
        return started;
    const QString proc = QStringLiteral("/proc/%1/").arg(process.processId());
    auto read = [&](const char* name) {
        QFile file(proc + QLatin1String(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The platform plugin is loaded by the application object, which is made after
    // the decision (and after the second start when there is one).
    processEventsUntil([&]() { return read("maps").contains("libqoffscreen"); }, 30000);
    started.environment = read("environ").split('\0');
    started.name = read("comm").trimmed();
    started.running = process.state() == QProcess::Running;
    process.kill();
    process.waitForFinished(10000);
    started.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return started;
}

bool restartedWithTheTunable(const TStarted& started)
{
    return started.environment.contains("GLIBC_TUNABLES=glibc.malloc.hugetlb=1");
}

} // namespace

// With large books the real program starts itself once more with the tunable set,
// under the same process id and name, and goes on running.
TEST(Startup, TheProgramRunsWithTheLargePageTunableInItsEnvironmentForLargeBooks)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString books = home.filePath(QStringLiteral("QOR Viewer/address_books"));
    ASSERT_TRUE(QDir().mkpath(books));
    // A file of that size without its bytes on disk: the program only reads the
    // books its options name, so this one is counted and never read.
    QFile large(books + QStringLiteral("/counted_only.xml"));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    ASSERT_TRUE(large.resize(TLargePages::MinBookBytes));
    large.close();

    const TStarted started = startViewer(home.path());
    EXPECT_TRUE(restartedWithTheTunable(started));
    EXPECT_EQ(started.name, QByteArray("qor-viewer"));
    EXPECT_TRUE(started.running) << started.errors.toStdString();
}

// Small books are not worth a second start: the program runs as it was started.
TEST(Startup, TheProgramStartsOnceForSmallBooks)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const TStarted started = startViewer(home.path());
    EXPECT_FALSE(restartedWithTheTunable(started));
    EXPECT_EQ(started.name, QByteArray("qor-viewer"));
    EXPECT_TRUE(started.running) << started.errors.toStdString();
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
