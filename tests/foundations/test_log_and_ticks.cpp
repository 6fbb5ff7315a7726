/*
 * Tests the logging and timing foundations. First, TUniversalLog: formatLine renders each line,
 * and a log instance can keep lines in memory, echo them to the Qt message handler, or append them
 * to a file. A file is either a plain one or one dated file per UTC day. The output tests share a
 * fixture that swaps in a message handler capturing into the global gCaptured and restores the old
 * one afterwards. Then come the program's logging categories and their filter rules. Last,
 * TTickCount: its process-wide reading, which never goes back, and its per-instance reading, which
 * counts from the instance's creation.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include <atomic>
#include <memory>
#include <vector>

#include "foundations/log_categories.h"
#include "foundations/tick_count.h"
#include "foundations/universal_log.h"

namespace {

// ---- the log's line -------------------------------------------------------------

TEST(UniversalLogLine, TimeInUtcLevelAndMessageAsGiven)
{
    // The line format is day-month-year_hours:minutes:seconds.milliseconds, then [level]: and the
    // message. For example 14:07:09 and 42 ms gives 14:07:09.042.
    const QDateTime march5(QDate(2025, 3, 5), QTime(14, 7, 9, 42), Qt::UTC);
    const struct
    {
        QDateTime time;
        int level;
        QString message;
        QString line;
    } cases[] = {
        {march5, 0, "x", "05-03-2025_14:07:09.042 [0]: x"},
        // The same instant written in another zone still comes out in UTC.
        {march5.toOffsetFromUtc(2 * 3600), 0, "x", "05-03-2025_14:07:09.042 [0]: x"},
        {QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59, 999), Qt::OffsetFromUTC, -3600), 7, "y",
         "01-01-2026_00:59:59.999 [7]: y"},
        {QDateTime(QDate(2024, 1, 2), QTime(0, 0, 0, 5), Qt::UTC), -1, "",
         "02-01-2024_00:00:00.005 [-1]: "},
        {march5, 0, "50% %1 %3 done", "05-03-2025_14:07:09.042 [0]: 50% %1 %3 done"},
    };
    // The third row shows the conversion to UTC moving the date: 23:59:59.999 at UTC−1 on 31
    // December is 00:59:59.999 on 1 January of the next year. The last row shows that %-sequences
    // in the message are written unchanged, not substituted.
    for (const auto& c : cases)
        EXPECT_EQ(TUniversalLog::formatLine(c.time, c.level, c.message), c.line);
}

// ---- the outputs ------------------------------------------------------------------

struct CapturedMessage
{
    QtMsgType type;
    QString category;
    QString text;
};
// Filled by captureHandler and cleared in SetUp, so each test sees only its own messages. Being
// global, it is not guarded for use from several threads.
std::vector<CapturedMessage> gCaptured;

void captureHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    gCaptured.push_back({type, QString::fromLatin1(context.category), text});
}

class UniversalLogOutputs : public ::testing::Test
{
protected:
    // The handler is installed after the list is cleared, so no message from an earlier test can
    // appear.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        gCaptured.clear();
        previousHandler = qInstallMessageHandler(captureHandler);
    }
    // Restores whatever handler was active before, so Qt's normal output comes back for the other
    // tests.
    void TearDown() override { qInstallMessageHandler(previousHandler); }

    // Lists the entries directly under path, files and folders, sorted by name. An empty result
    // means nothing at all was created there.
    QStringList filesUnder(const QString& path)
    {
        QStringList result;
        QDir root(path);
        for (const QString& name :
             root.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            result << name;
        return result;
    }

    // A file that cannot be opened reads as "<missing>", so it can never compare equal to expected
    // contents, not even to empty ones.
    QString readFile(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("<missing>");
        return QString::fromUtf8(file.readAll());
    }

    QTemporaryDir dir;
    QtMessageHandler previousHandler = nullptr;
    // The same instant as march5 in the line-format test, so expected lines can be written out
    // literally.
    const QDateTime march5{QDate(2025, 3, 5), QTime(14, 7, 9, 42), Qt::UTC};
};

TEST_F(UniversalLogOutputs, AsConstructedNothingIsRecorded)
{
    const QString savedCwd = QDir::currentPath();
    // The working folder is moved into the temporary folder so that any file written with a
    // relative path would show up there. It is restored before the checks run.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    TUniversalLog log;
    log.log("x", 0);
    log.logAt(march5, "y", 0);
    QDir::setCurrent(savedCwd);

    EXPECT_TRUE(log.getLines().isEmpty());
    EXPECT_TRUE(gCaptured.empty());
    EXPECT_TRUE(filesUnder(dir.path()).isEmpty());
}

// Lines are kept in the order logged. The log call stamps the current time, so its line can only
// be matched by shape.
TEST_F(UniversalLogOutputs, MemoryKeepsEveryLineInOrder)
{
    TUniversalLog log;
    log.setKeepInMemory(true);
    log.logAt(march5, "x", 0);
    log.logAt(march5.addMSecs(1), "second", 0);
    log.log("now", 0);

    const QStringList lines = log.getLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "05-03-2025_14:07:09.042 [0]: x");
    EXPECT_EQ(lines[1], "05-03-2025_14:07:09.043 [0]: second");
    EXPECT_TRUE(QRegularExpression(R"(^\d\d-\d\d-\d{4}_\d\d:\d\d:\d\d\.\d{3} \[0\]: now$)")
                    .match(lines[2])
                    .hasMatch())
        << lines[2].toStdString();
    EXPECT_TRUE(gCaptured.empty());
}

// The echo goes to Qt's "default" category as a debug message. It carries only the message, in
// quotes, with no time or level. Echo alone keeps nothing in memory.
TEST_F(UniversalLogOutputs, DebugEchoWritesTheMessageAloneInTheDefaultCategory)
{
    TUniversalLog log;
    log.setEchoToDebug(true);
    log.logAt(march5, "hello", 0);

    ASSERT_EQ(gCaptured.size(), 1u);
    EXPECT_EQ(gCaptured[0].type, QtDebugMsg);
    EXPECT_EQ(gCaptured[0].category, "default");
    EXPECT_EQ(gCaptured[0].text, "\"hello\"");
    EXPECT_TRUE(log.getLines().isEmpty());
}

// A plain file is folder/name with no extension, and a trailing slash on the folder changes
// nothing. A dated file is folder/yyyy-MM/name_yyyy-MM-dd.log. Missing folders, even several
// levels deep, are made. Both lines land in one file, each ending in a newline.
TEST_F(UniversalLogOutputs, FileGoesToTheFolderOrToADatedFilePerDay)
{
    const struct
    {
        QString folderSuffix;
        bool dated;
        QString relativePath;
    } cases[] = {
        {"/plain", false, "plain/app"},
        {"/plain2/", false, "plain2/app"},
        {"/dated", true, "dated/2025-03/app_2025-03-05.log"},
        {"/deep/er/dated", true, "deep/er/dated/2025-03/app_2025-03-05.log"},
    };
    for (const auto& c : cases) {
        TUniversalLog log;
        log.setFileName("app");
        log.setFolder(dir.path() + c.folderSuffix);
        log.setDatedFiles(c.dated);
        log.logAt(march5, "one", 0);
        log.logAt(march5.addSecs(60), "two", 3);
        EXPECT_EQ(readFile(dir.path() + "/" + c.relativePath),
                  "05-03-2025_14:07:09.042 [0]: one\n05-03-2025_14:08:09.042 [3]: two\n")
            << c.relativePath.toStdString();
    }
}

// The folder and file names come from the UTC date, not from the zone the time was given in. The
// second line, one hour later, crosses into February and opens a new month folder and day file.
TEST_F(UniversalLogOutputs, DatedFilesFollowTheUtcDate)
{
    TUniversalLog log;
    log.setFileName("app");
    log.setFolder(dir.path());
    log.setDatedFiles(true);
    // 23:30 UTC on 31 January is already 1 February two hours east of UTC.
    const QDateTime late(QDate(2025, 1, 31), QTime(23, 30), Qt::UTC);
    log.logAt(late.toOffsetFromUtc(2 * 3600), "a", 0);
    log.logAt(late.addSecs(3600), "b", 0);
    EXPECT_EQ(readFile(dir.path() + "/2025-01/app_2025-01-31.log"),
              "31-01-2025_23:30:00.000 [0]: a\n");
    EXPECT_EQ(readFile(dir.path() + "/2025-02/app_2025-02-01.log"),
              "01-02-2025_00:30:00.000 [0]: b\n");
}

// With only a name, or only a folder, the file output stays off. The working-folder switch would
// catch a file written under the bare name.
TEST_F(UniversalLogOutputs, FileNeedsBothNameAndFolder)
{
    const QString savedCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    TUniversalLog onlyName;
    onlyName.setFileName("app");
    onlyName.logAt(march5, "x", 0);
    TUniversalLog onlyFolder;
    onlyFolder.setFolder(dir.path() + "/f");
    onlyFolder.logAt(march5, "x", 0);
    QDir::setCurrent(savedCwd);
    EXPECT_TRUE(filesUnder(dir.path()).isEmpty());
}

// Two ways to fail: the folder cannot be made because a regular file blocks its path, and the file
// cannot be opened because its name passes through that same regular file. Both times the memory
// output still records the line, nothing new is created, and the blocking file stays empty.
TEST_F(UniversalLogOutputs, AFolderThatCannotBeMadeDropsOnlyTheFileOutput)
{
    QFile blocker(dir.path() + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    TUniversalLog log;
    log.setKeepInMemory(true);
    log.setFileName("app");
    log.setFolder(dir.path() + "/blocker/sub"); // a regular file stands in the way
    log.logAt(march5, "x", 0);
    log.setFolder(dir.path());
    log.setFileName("blocker/app"); // the file cannot be opened
    log.logAt(march5, "y", 0);

    EXPECT_EQ(log.getLines().size(), 2);
    EXPECT_EQ(filesUnder(dir.path()), QStringList({"blocker"}));
    EXPECT_EQ(readFile(dir.path() + "/blocker"), "");
}

// Each line ends in 40 z's, so a line cut by another thread's write would fail the shape check.
// The file must also hold exactly the memory lines in the same order. That means both outputs
// receive the lines in one sequence.
TEST_F(UniversalLogOutputs, ConcurrentCallersNeverInterleave)
{
    TUniversalLog log;
    log.setKeepInMemory(true);
    log.setFileName("app");
    log.setFolder(dir.path());
    constexpr int Threads = 4;
    constexpr int LinesPerThread = 100;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back(QThread::create([&log, t] {
            for (int i = 0; i < LinesPerThread; ++i)
                log.log(QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(40, 'z'), 0);
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        ASSERT_TRUE(thread->wait(60000));

    const QRegularExpression shape(R"(^\S+ \[0\]: thread \d line \d+ z{40}$)");
    const QStringList memory = log.getLines();
    EXPECT_EQ(memory.size(), Threads * LinesPerThread);
    QStringList inFile = readFile(dir.path() + "/app").split('\n');
    // Every line in the file ends with a newline, so splitting leaves one empty last piece. It is
    // removed here and checked to be empty.
    ASSERT_EQ(inFile.takeLast(), QString());
    EXPECT_EQ(inFile, memory);
    for (const QString& line : memory)
        ASSERT_TRUE(shape.match(line).hasMatch()) << line.toStdString();
}

// ---- the tick counter --------------------------------------------------------------

// ---- the program's own logging categories ----------------------------------------

TEST(LogCategories, DebugLinesAreOffUntilARuleSwitchesThemOn)
{
    // Each of the six categories must carry its name, have debug messages off by default and have
    // warnings on.
    const struct
    {
        const QLoggingCategory& category;
        const char* name;
    } categories[] = {
        {lcFoundations(), "qor.foundations"}, {lcHostLink(), "qor.hostlink"},
        {lcCatalogue(), "qor.catalogue"},     {lcSession(), "qor.session"},
        {lcBookServer(), "qor.bookserver"},   {lcUi(), "qor.ui"},
    };
    for (const auto& c : categories) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.category.categoryName(), c.name);
        EXPECT_FALSE(c.category.isDebugEnabled());
        EXPECT_TRUE(c.category.isWarningEnabled());
    }
    // What QT_LOGGING_RULES="qor.*.debug=true" gives.
    QLoggingCategory::setFilterRules(QStringLiteral("qor.*.debug=true"));
    for (const auto& c : categories)
        EXPECT_TRUE(c.category.isDebugEnabled()) << c.name;
    // setFilterRules replaces the earlier rules rather than adding to them. Here only the session
    // category is named. An empty rule text then clears the rules, and every category goes back to
    // debug off.
    QLoggingCategory::setFilterRules(QStringLiteral("qor.session.debug=false"));
    EXPECT_FALSE(lcSession().isDebugEnabled());
    QLoggingCategory::setFilterRules(QString());
    for (const auto& c : categories)
        EXPECT_FALSE(c.category.isDebugEnabled()) << c.name;
}

// Four threads each take 20000 readings. Each reading must be at least the thread's own previous
// reading, and at least the largest reading any thread had published before it was taken.
TEST(TickCount, ReadingsNeverDecreaseAcrossThreads)
{
    constexpr int Threads = 4;
    std::atomic<bool> ok{true};
    std::atomic<qint64> lastSeen{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back(QThread::create([&] {
            qint64 previous = TTickCount::getTickCount();
            for (int i = 0; i < 20000; ++i) {
                // A reading taken after another thread published its reading is not smaller.
                const qint64 published = lastSeen.load();
                const qint64 now = TTickCount::getTickCount();
                if (now < previous || now < published)
                    ok = false;
                previous = now;
                qint64 expected = lastSeen.load();
                // Raises lastSeen to now only if now is larger. On failure compare_exchange_weak
                // reloads expected, and the loop ends as soon as another thread has already
                // published something at least as large.
                while (expected < now && !lastSeen.compare_exchange_weak(expected, now)) {
                }
            }
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        ASSERT_TRUE(thread->wait(60000));
    EXPECT_TRUE(ok);
    // A reading taken after all threads have finished cannot be below the largest value they
    // published.
    EXPECT_GE(TTickCount::getTickCount(), lastSeen.load());
}

TEST(TickCount, CountsMillisecondsSinceTheClockWasCreated)
{
    // A new instance counts from its own creation, so its first reading is small. The upper bound
    // of 60000 ms only allows for a slow machine.
    TTickCount own;
    const qint64 first = own.getInternalTickCount();
    EXPECT_GE(first, 0);
    EXPECT_LT(first, 60000);
    QThread::msleep(20);
    EXPECT_GE(own.getInternalTickCount(), first + 20);
    // The process-wide clock was created before this one.
    EXPECT_GE(TTickCount::getTickCount(), own.getInternalTickCount());
}

// fCurrent is the static clock that getTickCount reads. It is put back before the check, so a
// failing expectation cannot leave the rest of the tests without a clock.
TEST(TickCount, ReadsZeroWhileNoClockExists)
{
    TTickCount* saved = TTickCount::fCurrent;
    ASSERT_NE(saved, nullptr);
    TTickCount::fCurrent = nullptr;
    const qint64 reading = TTickCount::getTickCount();
    TTickCount::fCurrent = saved;
    EXPECT_EQ(reading, 0);
}

} // namespace
