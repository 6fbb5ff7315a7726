#include <gtest/gtest.h>

#include <QBuffer>
#include <QSet>

#include <sched.h>

#include "catalogue/book_file.h"
#include "catalogue/connection.h"
#include "catalogue/group.h"
#include "catalogue/record_batches.h"
#include "foundations/my_xml_base.h"

// The strict reader makes the records of a large list on worker threads. Whatever
// the workers, batch sizes and the point where a file is refused, the lists must be
// exactly the ones the calling thread alone makes, and nothing may be left behind
// (the sanitised build's leak check sees every record not freed).

namespace {

// Every character class the writer escapes or encodes, in texts and attributes.
const QString Tricky =
    QStringLiteral("a&b<c>d]]>e\"f'g\r\nh\ti\u00e4\u20ac") + QString::fromUcs4(U"\U0001F511");

// A book as the program writes it: groups folders and connections connections, each
// record different from its neighbours.
QByteArray writtenBook(int groupCount, int connectionCount)
{
    QList<TGroup*> groups;
    QList<TConnection*> connections;
    for (int i = 0; i < groupCount; ++i) {
        auto* group = new TGroup();
        group->caption = QStringLiteral("F%1 ").arg(i) + Tricky;
        group->storedParentId = i > 0 ? groups[i - 1]->storedId : QString();
        groups << group;
    }
    for (int i = 0; i < connectionCount; ++i) {
        auto* connection = new TConnection();
        connection->Caption = QStringLiteral("PC %1 ").arg(i) + Tricky;
        connection->comment = i % 2 ? Tricky : QString();
        connection->storedParentId =
            groupCount > 0 ? groups[i % groupCount]->storedId : QStringLiteral("{p\"%1}").arg(i);
        connection->Port = 5000 + i;
        connection->use_internet_id = i % 3 == 0;
        connection->certificate = QByteArray(i % 5, char(i));
        connections << connection;
    }
    const QByteArray text = TBookFile::text(groups, connections);
    TMyXmlBase::clearList(groups);
    TMyXmlBase::clearList(connections);
    return text;
}

struct TReadBack
{
    TBookFile::TScan scan = TBookFile::TScan::Refused;
    QByteArray text;
    QStringList connectionIds;
    QStringList groupIds;
};

// Reads content with settings and describes what came back (then frees it).
TReadBack readBack(const QByteArray& content, const TRecordBatches::TSettings& settings)
{
    QBuffer buffer;
    buffer.setData(content);
    buffer.open(QIODevice::ReadOnly);
    QList<TConnection*> connections;
    QList<TGroup*> groups;
    TReadBack result;
    result.scan = TBookFile::readStrict(buffer, connections, groups, settings);
    result.text = TBookFile::text(groups, connections);
    QSet<QString> runtimeIds;
    for (TConnection* connection : qAsConst(connections)) {
        result.connectionIds << connection->storedId;
        // Drawn on whichever thread made the record: never empty, never twice.
        EXPECT_EQ(connection->runtimeId.size(), 38);
        EXPECT_FALSE(runtimeIds.contains(connection->runtimeId));
        runtimeIds.insert(connection->runtimeId);
        EXPECT_EQ(connection->runtimeParentId, connection->storedParentId);
    }
    for (TGroup* group : qAsConst(groups)) {
        result.groupIds << group->storedId;
        EXPECT_EQ(group->runtimeId, group->storedId);
    }
    TMyXmlBase::clearList(connections);
    TMyXmlBase::clearList(groups);
    return result;
}

TRecordBatches::TSettings settings(int workers, std::size_t batchRecords,
                                   std::size_t batchBytes = std::size_t(1) << 20)
{
    TRecordBatches::TSettings result;
    result.workers = workers;
    result.batchRecords = batchRecords;
    result.batchBytes = batchBytes;
    return result;
}

TEST(BookReadWorkers, SameRecordsInTheSameOrderAroundBatchEdges)
{
    constexpr int Batch = 4;
    const struct
    {
        int groups;
        int connections;
    } sizes[] = {{0, 0},
                 {1, 1},
                 {Batch - 1, Batch - 1},
                 {Batch, Batch},
                 {Batch + 1, Batch + 1},
                 {0, 2 * Batch},
                 {3, 3 * Batch + 1},
                 {2 * Batch + 1, 0},
                 {5, 40 * Batch + 3}};
    for (const auto& size : sizes) {
        const QByteArray written = writtenBook(size.groups, size.connections);
        const TReadBack alone = readBack(written, settings(0, Batch));
        SCOPED_TRACE(testing::Message()
                     << size.groups << " groups, " << size.connections << " connections");
        ASSERT_EQ(alone.scan, TBookFile::TScan::Read);
        // Read and written again: the same bytes.
        EXPECT_EQ(alone.text, written);
        ASSERT_EQ(alone.connectionIds.size(), size.connections);
        ASSERT_EQ(alone.groupIds.size(), size.groups);
        for (const TRecordBatches::TSettings& parallel :
             {settings(1, Batch), settings(2, Batch), settings(3, Batch), settings(3, 1),
              // Every record over the byte bound: a batch of one record each.
              settings(2, Batch, 1)}) {
            SCOPED_TRACE(testing::Message()
                         << parallel.workers << " workers, batches of " << parallel.batchRecords
                         << " records / " << parallel.batchBytes << " bytes");
            const TReadBack read = readBack(written, parallel);
            EXPECT_EQ(read.scan, TBookFile::TScan::Read);
            EXPECT_EQ(read.text, alone.text);
            EXPECT_EQ(read.connectionIds, alone.connectionIds);
            EXPECT_EQ(read.groupIds, alone.groupIds);
        }
    }
}

TEST(BookReadWorkers, RefusedInALaterBatchFreesEverythingAndKeepsTheLists)
{
    constexpr int Batch = 4;
    const QByteArray written = writtenBook(2 * Batch + 1, 12 * Batch);
    const int lastConnection = written.lastIndexOf("<connection ");
    const int middleConnection = written.indexOf("<connection ", written.size() / 2);
    const int lastGroup = written.lastIndexOf("<group ");
    ASSERT_GT(lastConnection, 0);
    ASSERT_GT(middleConnection, 0);
    ASSERT_GT(lastGroup, 0);
    // The scanner refuses each of these (the general reader decides afterwards).
    const struct
    {
        const char* what;
        QByteArray content;
    } cases[] = {
        {"undefined entity in the last connection",
         QByteArray(written).insert(written.indexOf("<Caption>", lastConnection) + 9, "&x;")},
        {"element inside a field half-way",
         QByteArray(written).insert(written.indexOf("<Caption>", middleConnection) + 9,
                                    "<b>x</b>")},
        {"end of the file missing", written.left(written.size() - 40)},
        {"comment in the last group",
         QByteArray(written).insert(written.indexOf("<caption>", lastGroup), "<!-- c -->")},
        {"text after the root", written + "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const TRecordBatches::TSettings& parallel :
             {settings(0, Batch), settings(1, Batch), settings(3, Batch), settings(3, 1)}) {
            SCOPED_TRACE(testing::Message()
                         << parallel.workers << " workers, batches of " << parallel.batchRecords);
            QBuffer buffer;
            buffer.setData(c.content);
            buffer.open(QIODevice::ReadOnly);
            // What the lists held before stays, and nothing is added.
            auto* keptConnection = new TConnection();
            auto* keptGroup = new TGroup();
            QList<TConnection*> connections{keptConnection};
            QList<TGroup*> groups{keptGroup};
            EXPECT_EQ(TBookFile::readStrict(buffer, connections, groups, parallel),
                      TBookFile::TScan::Refused);
            EXPECT_EQ(connections, QList<TConnection*>{keptConnection});
            EXPECT_EQ(groups, QList<TGroup*>{keptGroup});
            TMyXmlBase::clearList(connections);
            TMyXmlBase::clearList(groups);
        }
    }
}

TEST(BookReadWorkers, WorkersForTheMachine)
{
    // One core: the calling thread reads alone. More: one worker fewer than the
    // cores, up to the bound.
    const struct
    {
        int cores;
        int workers;
    } machines[] = {{-1, 0},
                    {0, 0},
                    {1, 0},
                    {2, 1},
                    {3, 2},
                    {TBookFile::MaxReadWorkers + 1, TBookFile::MaxReadWorkers},
                    {256, TBookFile::MaxReadWorkers}};
    for (const auto& machine : machines)
        EXPECT_EQ(TBookFile::readSettings(machine.cores).workers, machine.workers)
            << machine.cores << " cores";
    // With one core forced a large book reads as with several.
    const QByteArray written = writtenBook(3, 700);
    const TReadBack oneCore = readBack(written, TBookFile::readSettings(1));
    const TReadBack several = readBack(written, TBookFile::readSettings(4));
    EXPECT_EQ(oneCore.scan, TBookFile::TScan::Read);
    EXPECT_EQ(oneCore.text, written);
    EXPECT_EQ(several.text, written);
}

TEST(BookReadWorkers, ThreadHeldToOneCoreReadsAlone)
{
    // The toolkit counts the machine's cores; a thread held to one (taskset) must not
    // start workers that only take turns with it.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    int first = 0;
    while (!CPU_ISSET(first, &allowed))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const TRecordBatches::TSettings held = TBookFile::readSettings();
    const QByteArray written = writtenBook(2, 600);
    QBuffer buffer;
    buffer.setData(written);
    buffer.open(QIODevice::ReadOnly);
    QList<TConnection*> connections;
    QList<TGroup*> groups;
    const TBookFile::TScan scan = TBookFile::readStrict(buffer, connections, groups);
    ASSERT_EQ(sched_setaffinity(0, sizeof(allowed), &allowed), 0);
    EXPECT_EQ(held.workers, 0);
    EXPECT_EQ(scan, TBookFile::TScan::Read);
    EXPECT_EQ(TBookFile::text(groups, connections), written);
    TMyXmlBase::clearList(connections);
    TMyXmlBase::clearList(groups);
}

TMyXmlBase* newGroup()
{
    return TGroup::newForReading();
}

TEST(BookReadWorkers, ThreadsStartOnlyForAListOfMoreThanOneBatch)
{
    const struct
    {
        const char* what;
        int workers;
        int records;
        int started;
    } cases[] = {
        {"no workers wanted", 0, 100, 0},
        {"one record short of a batch", 2, 9, 0},
        {"one full batch", 2, 10, 2},
        {"many batches", 3, 95, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QList<TGroup*> groups;
        {
            TRecordBatches batches(settings(c.workers, 10));
            batches.startList(&newGroup);
            for (int i = 0; i < c.records; ++i) {
                const QByteArray id = "{" + QByteArray::number(i) + "}";
                batches.addAttribute("id", 2, id.constData(), std::size_t(id.size()), true);
                batches.addField("caption", 7, "\xc3\xa4", 2, false);
                // The first of two fields of one name counts.
                batches.addField("caption", 7, "second", 6, true);
                batches.endRecord();
            }
            batches.takeList(groups);
            EXPECT_EQ(batches.workersStarted(), c.started);
        }
        ASSERT_EQ(groups.size(), c.records);
        for (int i = 0; i < c.records; ++i) {
            EXPECT_EQ(groups[i]->storedId, QStringLiteral("{%1}").arg(i));
            EXPECT_EQ(groups[i]->caption, QStringLiteral("\u00e4"));
        }
        TMyXmlBase::clearList(groups);
    }
}

TEST(BookReadWorkers, ListGivenUpBeforeItIsTakenIsFreed)
{
    // A refusal leaves the batches with records made, being made and waiting; going
    // out of scope stops the workers and frees all of them (the leak check sees any
    // record left).
    for (int records : {0, 5, 10, 11, 200}) {
        TRecordBatches batches(settings(2, 10));
        batches.startList(&newGroup);
        for (int i = 0; i < records; ++i) {
            batches.addField("caption", 7, "x", 1, true);
            batches.endRecord();
        }
        batches.addField("caption", 7, "unfinished", 10, true);
    }
}

} // namespace
