/*
 * Tests TOptBase persistence of an options file, using TTestOpts with two fields, together with
 * TAtomicFile, through which saves are written. TAtomicFile writes a ".tmp" file next to the
 * target and only then replaces the target. Its fWrite pointer lets tests swap in writers that
 * fail partway, or that end the process, to show the old file survives unchanged. Two kinds of
 * static state are changed by the tests and restored in TearDown: TAtomicFile::fWrite and
 * TOptBase::fDefaultFileName. Other tests cover deferred and forced saves, created folders and
 * permissions, unreadable or damaged files kept aside as ".unreadable" and ".unreadable.2", and
 * missing or empty files.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundations/atomic_file.h"
#include "foundations/opt_base.h"

namespace {

// Stores name and count as child nodes under an "options" root. Reading falls back to "default"
// and 0 for absent values, which is how a load of a missing or unreadable file resets both fields.
class TTestOpts : public TOptBase
{
public:
    // An empty aFileName lets the base take fDefaultFileName as it stands at construction, as the
    // empty-file-name test shows.
    explicit TTestOpts(const QString& aFileName = QString()) : TOptBase(aFileName)
    {
        XmlRootName = QStringLiteral("options");
    }
    void serializeToNode(QDomElement& element) override
    {
        writeStringNodeValue(element, QStringLiteral("name"), name);
        writeInt32NodeValue(element, QStringLiteral("count"), count);
    }
    void unSerializeFromNode(QDomElement& element) override
    {
        name = readStringNodeValue(element, QStringLiteral("name"), QStringLiteral("default"));
        count = readInt32NodeValue(element, QStringLiteral("count"), 0);
    }
    QString name = QStringLiteral("default");
    int count = 0;
};

// Returns "<cannot open>" instead of empty bytes, so a missing file never matches expected empty
// contents.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<cannot open>");
    return file.readAll();
}

// The ASSERTs sit in a void helper, so a failure here ends only the helper and the calling test
// goes on.
void writeRaw(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

class OptBaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("config.xml"));
    }
    // Restores the real writer and clears the default file name, so a test that swapped them
    // cannot affect the next one.
    void TearDown() override
    {
        TAtomicFile::fWrite = &TAtomicFile::systemWrite;
        TOptBase::fDefaultFileName.clear();
    }

    // Writes a first options file holding the name "old" and returns its bytes.
    QByteArray writeOldFile()
    {
        TTestOpts opts(path);
        opts.name = QStringLiteral("old");
        opts.count = 1;
        EXPECT_TRUE(opts.save(true));
        return readAll(path);
    }

    QTemporaryDir dir;
    QString path;
};

// With deferredSave set, save(false) only raises savePending, reports success and touches no file.
// save(true) writes the file, clears the flag and leaves no ".tmp". The file holds exactly what
// serialize produces.
TEST_F(OptBaseTest, DeferredSaveOnlyMarksPendingAndForcedSaveWrites)
{
    TTestOpts opts(path);
    EXPECT_TRUE(opts.deferredSave);
    EXPECT_FALSE(opts.savePending);
    opts.name = QStringLiteral("first");
    EXPECT_TRUE(opts.save(false));
    EXPECT_TRUE(opts.savePending);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    // What the periodic flush does.
    ASSERT_TRUE(opts.deferredSave && opts.savePending);
    EXPECT_TRUE(opts.save(true));
    EXPECT_FALSE(opts.savePending);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tmp")));
    QByteArray expected;
    ASSERT_TRUE(opts.serialize(expected));
    EXPECT_EQ(readAll(path), expected);

    TTestOpts back(path);
    EXPECT_TRUE(back.load());
    EXPECT_EQ(back.name, QStringLiteral("first"));
}

// The three missing folder levels are made. A newly created file gets mode 0600.
TEST_F(OptBaseTest, ForcedSaveCreatesMissingFoldersAndPrivateFile)
{
    const QString deep = dir.filePath(QStringLiteral("a/b/c/config.xml"));
    TTestOpts opts(deep);
    opts.count = 5;
    EXPECT_TRUE(opts.save(true));
    TTestOpts back(deep);
    back.load();
    EXPECT_EQ(back.count, 5);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(deep).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An existing file keeps its permissions.
    ASSERT_EQ(::chmod(QFile::encodeName(deep).constData(), 0640), 0);
    EXPECT_TRUE(opts.save(true));
    ASSERT_EQ(::stat(QFile::encodeName(deep).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A leftover ".tmp" is overwritten, not treated as an error, and is gone after the save.
TEST_F(OptBaseTest, StaleTemporaryFileDoesNotStopTheSave)
{
    writeRaw(path + QStringLiteral(".tmp"), QByteArray("left over from a crash"));
    TTestOpts opts(path);
    opts.name = QStringLiteral("fresh");
    EXPECT_TRUE(opts.save(true));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tmp")));
    TTestOpts back(path);
    back.load();
    EXPECT_EQ(back.name, QStringLiteral("fresh"));
}

// Without a file name, save(false) reports success because there is nothing to write. save(true)
// and internalSave report failure. load reports success with the defaults. The folder stays empty
// throughout.
TEST_F(OptBaseTest, EmptyFileNameNeverTouchesTheDisk)
{
    TTestOpts opts;
    EXPECT_TRUE(opts.fileName.isEmpty());
    EXPECT_TRUE(opts.save(false));
    EXPECT_FALSE(opts.save(true));
    EXPECT_FALSE(opts.savePending);
    EXPECT_FALSE(opts.internalSave());
    EXPECT_TRUE(opts.load());
    EXPECT_EQ(opts.name, QStringLiteral("default"));

    // The default name is taken at construction; later changes do not reach a record.
    TOptBase::fDefaultFileName = path;
    TTestOpts withDefault;
    EXPECT_EQ(withDefault.fileName, path);
    TOptBase::fDefaultFileName = dir.filePath(QStringLiteral("other.xml"));
    EXPECT_EQ(withDefault.fileName, path);
    EXPECT_TRUE(opts.fileName.isEmpty());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// Writers that fail the way a full disk or an I/O error does.
long halfThenNoSpace(int fd, const void* data, unsigned long size)
{
    // On the first call with more than one byte, writes half and reports that. The next call fails
    // with ENOSPC and resets the flag, so each save hits the same pattern. For a 100-byte buffer
    // that is 50 bytes written, then −1.
    static thread_local bool first = true;
    if (first && size > 1) {
        first = false;
        return TAtomicFile::systemWrite(fd, data, size / 2);
    }
    first = true;
    errno = ENOSPC;
    return -1;
}
// Reports zero bytes written. For a non-empty buffer, the save must end in failure.
long writesNothing(int, const void*, unsigned long)
{
    return 0;
}
long ioError(int, const void*, unsigned long)
{
    errno = EIO;
    return -1;
}
// Every third call fails with EINTR; the other calls write at most one byte. The counter is
// static, so the pattern runs on across saves. Calls 1 and 2 write a byte each, call 3 is
// interrupted.
long oneByteAtATime(int fd, const void* data, unsigned long size)
{
    static int calls = 0;
    if (++calls % 3 == 0) {
        errno = EINTR;
        return -1;
    }
    return TAtomicFile::systemWrite(fd, data, size > 0 ? 1 : 0);
}

// For each failing writer, the forced save reports failure and clears savePending. The old file
// keeps every byte, and no ".tmp" remains. The new name is longer than the old text, so a partial
// write would show.
TEST_F(OptBaseTest, FailedWriteLeavesTheOldFileByteIdentical)
{
    const QByteArray old = writeOldFile();
    ASSERT_TRUE(old.contains("old"));
    for (TAtomicFile::TWriteFunction writer : {&halfThenNoSpace, &writesNothing, &ioError}) {
        TAtomicFile::fWrite = writer;
        TTestOpts opts(path);
        opts.name = QStringLiteral("new and much longer than the old text");
        EXPECT_TRUE(opts.save(false));
        EXPECT_FALSE(opts.save(true));
        EXPECT_FALSE(opts.savePending);
        EXPECT_EQ(readAll(path), old);
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tmp")));
    }
    // Short writes and interrupted calls that go on are not failures.
    TAtomicFile::fWrite = &oneByteAtATime;
    TTestOpts opts(path);
    opts.name = QStringLiteral("slowly");
    EXPECT_TRUE(opts.save(true));
    TAtomicFile::fWrite = &TAtomicFile::systemWrite;
    TTestOpts back(path);
    back.load();
    EXPECT_EQ(back.name, QStringLiteral("slowly"));
}

// A real file-size limit in a child process: the kernel cuts the write short.
TEST_F(OptBaseTest, FileSizeLimitInChildLeavesTheOldFile)
{
    // In the child, SIGXFSZ is ignored, so writing past the 64-byte limit returns an error instead
    // of killing the process. The 4000-character name cannot fit. The child exits 0 only when the
    // save reports failure.
    const QByteArray old = writeOldFile();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        TTestOpts opts(path);
        opts.name = QString(4000, QLatin1Char('x'));
        ::_exit(opts.save(true) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success";
    EXPECT_EQ(readAll(path), old);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tmp")));
}

// Ends the process from inside the write. No destructor or cleanup runs, so the ".tmp" file stays
// on disk and the rename never happens. halfThenDie leaves that file half written.
long writeThenDie(int fd, const void* data, unsigned long size)
{
    TAtomicFile::systemWrite(fd, data, size);
    ::_exit(0);
}
long halfThenDie(int fd, const void* data, unsigned long size)
{
    TAtomicFile::systemWrite(fd, data, size / 2);
    ::_exit(0);
}

// A process killed after writing the temporary file and before the rename leaves
// the old text readable, never defaults; the next save goes through.
TEST_F(OptBaseTest, ProcessKilledBeforeRenameLeavesOldText)
{
    // Exit status 3 would mean save returned. The parent demands 0, which shows the child died
    // inside the writer. The old file must still load as "old" with count 1. Afterwards a normal
    // save succeeds despite the leftover ".tmp" and removes it.
    const QByteArray old = writeOldFile();
    for (TAtomicFile::TWriteFunction dying : {&writeThenDie, &halfThenDie}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TAtomicFile::fWrite = dying;
            TTestOpts opts(path);
            opts.load();
            opts.name = QStringLiteral("never renamed");
            opts.save(true);
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral(".tmp")));
        EXPECT_EQ(readAll(path), old);

        TTestOpts opts(path);
        EXPECT_TRUE(opts.load());
        EXPECT_EQ(opts.name, QStringLiteral("old"));
        EXPECT_EQ(opts.count, 1);
    }
    TTestOpts opts(path);
    opts.load();
    opts.count = 2;
    EXPECT_TRUE(opts.save(true));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".tmp")));
    TTestOpts back(path);
    back.load();
    EXPECT_EQ(back.count, 2);
}

// load reports success and resets fields set earlier to their defaults. A deferred save leaves the
// unparsable file alone. The first forced save keeps it as ".unreadable" before writing a fresh
// file. A later unreadable file goes to ".unreadable.2", and the first one kept is not replaced.
TEST_F(OptBaseTest, UnparsableFileGivesDefaultsAndIsKeptBeforeTheFirstSave)
{
    const QByteArray garbage("this is <not xml & never was");
    writeRaw(path, garbage);
    TTestOpts opts(path);
    opts.name = QStringLiteral("before");
    opts.count = 9;
    EXPECT_TRUE(opts.load());
    EXPECT_EQ(opts.name, QStringLiteral("default"));
    EXPECT_EQ(opts.count, 0);

    EXPECT_TRUE(opts.save(false));
    EXPECT_EQ(readAll(path), garbage);
    EXPECT_TRUE(opts.save(true));
    EXPECT_EQ(readAll(path + QStringLiteral(".unreadable")), garbage);
    TTestOpts back(path);
    back.load();
    EXPECT_EQ(back.name, QStringLiteral("default"));
    EXPECT_NE(readAll(path), garbage);

    // Our own file is not kept again on the next save.
    opts.count = 3;
    EXPECT_TRUE(opts.save(true));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".unreadable.2")));

    // A second unreadable file does not replace the first one kept.
    const QByteArray garbage2("\xff\xfe garbage two");
    writeRaw(path, garbage2);
    TTestOpts again(path);
    again.load();
    EXPECT_TRUE(again.save(true));
    EXPECT_EQ(readAll(path + QStringLiteral(".unreadable")), garbage);
    EXPECT_EQ(readAll(path + QStringLiteral(".unreadable.2")), garbage2);
}

// A damaged options file nested deeper than any record crashed the start in the DOM
// parser, and so did one that declared an entity of unclosed elements and used it
// often; both are refused and kept aside like any unreadable one.
TEST_F(OptBaseTest, FileNestedTooDeepOrWithADeclarationIsKeptAside)
{
    // The first case nests about 50000 elements. The second case expands an entity of 1300
    // unclosed elements 30 times. The third case only declares a document type. Between cases
    // every file, hidden ones included, is removed, so ".unreadable" numbering starts afresh. The
    // file written after each case must load and save again without being kept aside.
    const QByteArray head("<?xml version='1.0'?>");
    const QByteArray body("<options version='70250'><name>deep</name>");
    struct
    {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"50 000 unclosed levels", head + body + QByteArray("<a>").repeated(49999)},
        {"entity nesting", head + "<!DOCTYPE options [<!ENTITY e '" +
                               QByteArray("<a>").repeated(1300) + "'>]>" + body +
                               QByteArray("&e;").repeated(30) + "</options>"},
        {"plain declaration", head + "<!DOCTYPE options>" + body + "</options>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(dir.filePath(name));
        writeRaw(path, c.text);
        TTestOpts opts(path);
        EXPECT_TRUE(opts.load());
        EXPECT_EQ(opts.name, QStringLiteral("default"));
        EXPECT_TRUE(opts.save(true));
        EXPECT_EQ(readAll(path + QStringLiteral(".unreadable")), c.text);
        TTestOpts back(path);
        back.load();
        EXPECT_EQ(back.name, QStringLiteral("default"));
        EXPECT_TRUE(back.save(true));
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".unreadable.2")));
    }
}

TEST_F(OptBaseTest, WhiteSpaceOnlyTextReadsBack)
{
    // Text made only of white space must come back exactly, not trimmed or dropped.
    TTestOpts opts(path);
    opts.name = QStringLiteral(" \t\n");
    EXPECT_TRUE(opts.save(true));
    TTestOpts back(path);
    EXPECT_TRUE(back.load());
    EXPECT_EQ(back.name, QStringLiteral(" \t\n"));
}

// A missing file and an empty file both load as defaults, and neither is kept aside when saving.
TEST_F(OptBaseTest, MissingOrEmptyFileGivesDefaultsAndNothingIsKept)
{
    TTestOpts opts(path);
    opts.count = 4;
    EXPECT_TRUE(opts.load());
    EXPECT_EQ(opts.count, 0);
    EXPECT_TRUE(opts.save(true));

    writeRaw(path, QByteArray());
    TTestOpts empty(path);
    empty.count = 4;
    EXPECT_TRUE(empty.load());
    EXPECT_EQ(empty.count, 0);
    EXPECT_TRUE(empty.save(true));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".unreadable")));
}

TEST_F(OptBaseTest, FileThatCannotBeOpenedIsMovedAside)
{
    // Root can read a file with mode 0, so the test would prove nothing under root.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    const QByteArray old = writeOldFile();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    TTestOpts opts(path);
    EXPECT_TRUE(opts.load());
    EXPECT_EQ(opts.name, QStringLiteral("default"));
    opts.name = QStringLiteral("replacement");
    EXPECT_TRUE(opts.save(true));
    const QString kept = path + QStringLiteral(".unreadable");
    // The kept file still has mode 0, so it is made readable before its bytes are compared.
    ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), 0600), 0);
    EXPECT_EQ(readAll(kept), old);
    TTestOpts back(path);
    back.load();
    EXPECT_EQ(back.name, QStringLiteral("replacement"));
}

TEST_F(OptBaseTest, FolderThatCannotBeCreatedFails)
{
    // A regular file named "plain" stands where the folder must be made, so the save fails. An
    // empty target path also makes writeFile fail.
    writeRaw(dir.filePath(QStringLiteral("plain")), QByteArray("a file, not a folder"));
    TTestOpts opts(dir.filePath(QStringLiteral("plain/config.xml")));
    EXPECT_FALSE(opts.save(true));
    EXPECT_FALSE(TAtomicFile::writeFile(QString(), QByteArray("x")));
}

} // namespace
