/*
 * Tests TMyXmlBase::assignList, which makes a target list of id-bearing records match a source
 * list. Records whose id matches are updated in place, source ids missing from the target become
 * new objects from a factory, and target records whose id is absent from the source are removed.
 * The record type has one field its serialisation writes and one it does not, and the test checks
 * that kept records still hold the unwritten one. Each case builds both lists fresh, runs the
 * merge, checks order, content and the factory count, then frees both lists with clearList.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "foundations/my_xml_base.h"

// Merging one list of id-bearing records into another by id.

namespace {

class TNamedRecord : public TMyXmlBaseWithId
{
public:
    // Each override calls the base class first, so the id is written and read along with the name.
    TNamedRecord() { XmlRootName = QStringLiteral("named"); }
    void serializeToNode(QDomElement& element) override
    {
        TMyXmlBaseWithId::serializeToNode(element);
        writeStringNodeValue(element, QStringLiteral("name"), name);
    }
    void unSerializeFromNode(QDomElement& element) override
    {
        TMyXmlBaseWithId::unSerializeFromNode(element);
        name = readStringNodeValue(element, QStringLiteral("name"), QString());
    }

    QString name;
    // Not written, so assign leaves it alone (as a live connection's state).
    int runtimeState = 0;
};

// Builds heap records in the given order; the caller owns them and must release them with
// clearList.
QList<TNamedRecord*> records(const QList<QPair<QString, QString>>& idsAndNames)
{
    QList<TNamedRecord*> list;
    for (const auto& item : idsAndNames) {
        auto* record = new TNamedRecord();
        record->id = item.first;
        record->name = item.second;
        list.append(record);
    }
    return list;
}

// Renders a list as "id=name" strings so a whole list can be compared with a single EXPECT_EQ.
QStringList describe(const QList<TNamedRecord*>& list)
{
    QStringList out;
    for (TNamedRecord* record : list)
        out << record->id + QLatin1Char('=') + record->name;
    return out;
}

struct TMergeCase
{
    const char* what;
    QList<QPair<QString, QString>> source;
    QList<QPair<QString, QString>> target;
    QStringList expected;
    // The number of factory calls expected. A source id repeated without a match in the target
    // still creates only one record.
    int created;
};

TEST(AssignList, MergesByIdKeepingOrderAndLiveRecords)
{
    const TMergeCase cases[] = {
        {"update, add at the end, drop the missing",
         {{"b", "B2"}, {"c", "C"}},
         {{"a", "A"}, {"b", "B"}},
         {"b=B2", "c=C"},
         1},
        {"empty source empties the target", {}, {{"a", "A"}}, {}, 0},
        {"empty target copies the source", {{"x", "X"}, {"y", "Y"}}, {}, {"x=X", "y=Y"}, 2},
        {"target order is kept",
         {{"b", "B2"}, {"a", "A2"}},
         {{"a", "A"}, {"b", "B"}},
         {"a=A2", "b=B2"},
         0},
        {"ids compare exactly", {{"A", "upper"}}, {{"a", "lower"}}, {"A=upper"}, 1},
        {"a target id twice: both take the source",
         {{"a", "A2"}},
         {{"a", "A"}, {"a", "A'"}},
         {"a=A2", "a=A2"},
         0},
        {"a source id twice: one new record with the later settings",
         {{"n", "first"}, {"n", "second"}},
         {},
         {"n=second"},
         1},
    };
    for (const TMergeCase& c : cases) {
        SCOPED_TRACE(c.what);
        QList<TNamedRecord*> source = records(c.source);
        QList<TNamedRecord*> target = records(c.target);
        // Marking every original record with 7 lets the loop below tell kept objects from new
        // ones, which start at 0.
        for (TNamedRecord* record : target)
            record->runtimeState = 7;
        int created = 0;
        // The factory runs only for source ids absent from the target, and the counter shows that
        // duplicate ids do not create extra records.
        TMyXmlBase::assignList<TNamedRecord*>(source, target, [&created]() {
            ++created;
            return new TNamedRecord();
        });
        EXPECT_EQ(describe(target), c.expected);
        EXPECT_EQ(created, c.created);
        // Records that stayed keep their run-time state; new ones have their own.
        for (TNamedRecord* record : target) {
            // The lookup uses the case's original id data, not pointers, so a record counts as
            // kept when its id was in the target before the merge.
            const bool wasThere =
                std::any_of(c.target.begin(), c.target.end(),
                            [&](const auto& item) { return item.first == record->id; });
            EXPECT_EQ(record->runtimeState, wasThere ? 7 : 0);
        }
        TMyXmlBase::clearList(source);
        TMyXmlBase::clearList(target);
    }
}

} // namespace
