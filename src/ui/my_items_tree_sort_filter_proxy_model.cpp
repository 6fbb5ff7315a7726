/*
 * Sorts the rows of an address-book tree of folders and connections and filters none of them out.
 * lessThan reads each row's object through the source's ObjectRole at column 0. It then ranks
 * folders against connections, then folder kinds, then uses one rule per column for two
 * connections, and falls back to the base comparison for anything else. Between the proxy's own
 * layoutAboutToBeChanged and layoutChanged, fSorting is set: sortedRowObject keeps each parent's
 * row objects, and naturalLess builds text keys on them once. Every change signal of the source,
 * and both layout signals, drop what was kept, so nothing kept outlives one sort.
 */
#include "ui/my_items_tree_sort_filter_proxy_model.h"

#include "catalogue/address_book.h"
#include "catalogue/connection.h"
#include "catalogue/group.h"
#include "foundations/common_utils.h"
#include "foundations/version.h"
#include "ui/list_model_helper.h"

namespace {

bool caseInsensitiveLess(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

// Ranks the connection type for column 3: 0 without internet id, 1 with internet id through the
// default server, 2 with a custom server. A row with both flags set ranks 2 and sorts after the
// others in ascending order.
int typeRank(const TConnection& c)
{
    if (!c.use_internet_id)
        return 0;
    return c.use_custom_inet_server ? 2 : 1;
}

// Ranks status for column 4: logged on 0, available but not logged on 1, anything else 2, so
// ascending order lists logged-on connections first.
int statusRank(const TConnection& c)
{
    if (c.loggedOn)
        return 0;
    return c.available ? 1 : 2;
}

// A rule that puts rows without a value (zero) last in both directions. The toolkit
// sorts descending by swapping the arguments, so "last" needs the answer reversed.
bool knownFirst(bool leftKnown, bool rightKnown, bool ascending)
{
    // Two known or two unknown values are equal here; the caller compares two known values itself.
    if (leftKnown == rightKnown)
        return false;
    // Worked example: ascending, known left against unknown right gives true, so the known row
    // goes first. Descending, the toolkit asks knownFirst(false, true, false) for unknown against
    // known, gets true, and so places the unknown row last.
    return ascending ? leftKnown : !leftKnown;
}

} // namespace

TMyItemsTreeSortFilterProxyModel::TMyItemsTreeSortFilterProxyModel(QObject* parent)
    : QSortFilterProxyModel(parent)
{
    // Connected before anyone else can connect: the proxy's own sorts emit these.
    connect(this, &QAbstractItemModel::layoutAboutToBeChanged, this, [this]() {
        // Dropped on entry, so a sort never starts from objects kept before a change it did not
        // see.
        dropRowObjects();
        fSorting = true;
    });
    connect(this, &QAbstractItemModel::layoutChanged, this, [this]() {
        // Cleared first, so a comparison made after the sort (a single row placed because its data
        // changed) reads rows afresh.
        fSorting = false;
        // Dropped again after the sort, so no row objects or fLastRows pointer survive into the
        // next change of the source.
        dropRowObjects();
    });
}

void TMyItemsTreeSortFilterProxyModel::setSourceModel(QAbstractItemModel* model)
{
    // Only links to the previous source made here are removed, so its signals no longer drop the
    // cache or set fPlacingInsertedRows.
    for (const QMetaObject::Connection& connection : qAsConst(fSourceConnections))
        disconnect(connection);
    fSourceConnections.clear();
    // A new source starts with no insertion in progress.
    fPlacingInsertedRows = false;
    dropRowObjects();
    if (model) {
        const auto drop = [this]() { dropRowObjects(); };
        fSourceConnections
            << connect(model, &QAbstractItemModel::dataChanged, this, drop)
            << connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, drop)
            << connect(model, &QAbstractItemModel::rowsInserted, this,
                       [this]() {
                           dropRowObjects();
                           // From here until the slot connected after the base class's own,
                           // lessThan treats the inserted rows as equal to the others.
                           fPlacingInsertedRows = true;
                       })
            << connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, drop)
            << connect(model, &QAbstractItemModel::rowsRemoved, this, drop)
            << connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, drop)
            << connect(model, &QAbstractItemModel::rowsMoved, this, drop)
            << connect(model, &QAbstractItemModel::columnsAboutToBeInserted, this, drop)
            << connect(model, &QAbstractItemModel::columnsInserted, this, drop)
            << connect(model, &QAbstractItemModel::columnsAboutToBeRemoved, this, drop)
            << connect(model, &QAbstractItemModel::columnsRemoved, this, drop)
            << connect(model, &QAbstractItemModel::columnsAboutToBeMoved, this, drop)
            << connect(model, &QAbstractItemModel::columnsMoved, this, drop)
            << connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, drop)
            << connect(model, &QAbstractItemModel::layoutChanged, this, drop)
            << connect(model, &QAbstractItemModel::modelAboutToBeReset, this, drop)
            << connect(model, &QAbstractItemModel::modelReset, this, drop)
            << connect(model, &QObject::destroyed, this, drop);
    }
    // The base class connects its own slots to the source here: after every drop slot above and
    // before the clearing slot below.
    QSortFilterProxyModel::setSourceModel(model);
    // Connected after the base class's own slot, so it runs once the new rows are placed.
    if (model)
        fSourceConnections << connect(model, &QAbstractItemModel::rowsInserted, this,
                                      [this]() { fPlacingInsertedRows = false; });
}

void TMyItemsTreeSortFilterProxyModel::dropRowObjects() const
{
    // fLastRows points into a vector held by fRowObjects, so it is reset together with the hash; a
    // matching fLastParent can then never hand out a pointer into cleared storage.
    fLastParent = QModelIndex();
    fLastRows = nullptr;
    if (!fRowObjects.isEmpty())
        fRowObjects.clear();
}

TMyItemsTreeSortFilterProxyModel::TRowObject
TMyItemsTreeSortFilterProxyModel::readRowObject(const QModelIndex& sourceIndex0)
{
    // Defaults to valid == false with both pointers null, which stands for a row whose ObjectRole
    // gives no value.
    TRowObject result;
    const QVariant value = sourceIndex0.data(TListModelHelper::ObjectRole);
    result.valid = value.isValid();
    if (result.valid) {
        // A connection is tried first, and a group only if the value is not a connection. A valid
        // value that is neither leaves both pointers null, and lessThan then falls through to the
        // base comparison.
        result.connection = TConnection::toConnection(value);
        if (!result.connection)
            result.group = TGroup::toGroup(value);
    }
    return result;
}

const TMyItemsTreeSortFilterProxyModel::TRowObject*
TMyItemsTreeSortFilterProxyModel::sortedRowObject(const QModelIndex& sourceIndex0) const
{
    // Outside a sort nothing is kept, and the caller reads the rows afresh.
    if (!fSorting || !sourceModel())
        return nullptr;
    const QModelIndex parent = sourceIndex0.parent();
    // A sort compares the rows of one parent at a time, so the last parent's vector is reused
    // without a hash lookup.
    if (!fLastRows || parent != fLastParent) {
        auto it = fRowObjects.find(parent);
        if (it == fRowObjects.end()) {
            // Reads every row of this parent once, at column 0, where ObjectRole is read. Later
            // comparisons in the same sort index this vector by row.
            const int rows = sourceModel()->rowCount(parent);
            QVector<TRowObject> objects;
            objects.reserve(rows);
            for (int row = 0; row < rows; ++row)
                objects.append(readRowObject(sourceModel()->index(row, 0, parent)));
            it = fRowObjects.insert(parent, objects);
        }
        fLastParent = parent;
        fLastRows = &it.value();
    }
    const int row = sourceIndex0.row();
    // A row outside the kept vector gives null, which sends lessThan to fresh reads.
    return row >= 0 && row < fLastRows->size() ? &fLastRows->at(row) : nullptr;
}

bool TMyItemsTreeSortFilterProxyModel::naturalLess(const TRowObject* left, const QString& leftText,
                                                   const TRowObject* right,
                                                   const QString& rightText, int column)
{
    // Without kept rows (outside a sort, or only one side kept), the texts are compared directly
    // on every call.
    if (!left || !right)
        return TCommonUtils::strLogicalCompare(leftText, rightText) < 0;
    for (const TRowObject* row : {left, right}) {
        const QString& text = row == left ? leftText : rightText;
        // A key is built on a row's first comparison for this column and reused for the rest of
        // the sort; a key made for another column is replaced.
        if (!row->key || row->keyColumn != column) {
            row->key.emplace(text);
            row->keyColumn = column;
        }
    }
    return left->key->compare(*right->key) < 0;
}

bool TMyItemsTreeSortFilterProxyModel::isUpdateRequired(const TConnection& connection)
{
    const TVersion* own = TVersion::current();
    const int ownVersion = own && own->version > 0 ? own->version : TMyXmlBase::RecordVersion;
    // The running version is used when it is known and positive, otherwise RecordVersion. Example:
    // own version 7 against last_version 6 needs an update; 7 against 7 needs one only when
    // BetaVersion is above last_beta_version, such as 3 against 2.
    return ownVersion > connection.last_version ||
           (ownVersion == connection.last_version &&
            TVersion::BetaVersion > connection.last_beta_version);
}

bool TMyItemsTreeSortFilterProxyModel::filterAcceptsRow(int, const QModelIndex&) const
{
    // Every row is accepted; the proxy only sorts.
    return true;
}

bool TMyItemsTreeSortFilterProxyModel::lessThan(const QModelIndex& left,
                                                const QModelIndex& right) const
{
    // Cells of different columns are treated as equal.
    if (left.column() != right.column())
        return false;
    // Rows that arrive while sorting waits (a refresh in progress) keep the order of
    // the source: the sort that ends the refresh places them, so comparing them now
    // would be done twice. Equal in both directions, this is still a strict order.
    if (fPlacingInsertedRows && !dynamicSortFilter())
        return false;
    // Objects are read from column 0 whatever the sort column is.
    const QModelIndex left0 = left.sibling(left.row(), 0);
    const QModelIndex right0 = right.sibling(right.row(), 0);
    // Both invalid would make each less than the other; keep such rows equal.
    if (!left0.isValid() || !right0.isValid())
        return left0.isValid() ? false : right0.isValid();

    // Outside a sort (a row placed by a change of its data) the rows are read afresh.
    TRowObject leftRead;
    TRowObject rightRead;
    const TRowObject* leftKept = sortedRowObject(left0);
    // The right row is looked up only when the left one is kept. If either is missing, both are
    // read afresh, so the two sides always come from the same source.
    const TRowObject* rightKept = leftKept ? sortedRowObject(right0) : nullptr;
    if (!leftKept || !rightKept) {
        leftRead = readRowObject(left0);
        rightRead = readRowObject(right0);
    }
    // leftRead and rightRead stay invalid defaults unless both rows were read afresh.
    const TRowObject& leftObject = leftKept && rightKept ? *leftKept : leftRead;
    const TRowObject& rightObject = leftKept && rightKept ? *rightKept : rightRead;
    // A row without an object sorts after every row with one in ascending order; two rows without
    // objects are equal.
    if (!leftObject.valid)
        return false;
    if (!rightObject.valid)
        return true;
    const int column = left.column();
    // leftKept and rightKept, not the chosen objects, go to naturalLess: when either is null the
    // texts are compared without kept keys.
    const auto natural = [&](const QString& leftText, const QString& rightText) {
        return naturalLess(leftKept, leftText, rightKept, rightText, column);
    };
    // Swaps the sides, giving the reversed folder order used below.
    const auto naturalReversed = [&](const QString& leftText, const QString& rightText) {
        return naturalLess(rightKept, rightText, leftKept, leftText, column);
    };

    const bool ascending = sortOrder() == Qt::AscendingOrder;
    TConnection* lc = leftObject.connection;
    TConnection* rc = rightObject.connection;
    TGroup* lg = leftObject.group;
    TGroup* rg = rightObject.group;

    // Folders go above connections in both directions. A connection is never less than a folder in
    // ascending order, and always less in descending order, where the toolkit then puts it last.
    if (lc && rg)
        return !ascending;
    if (lg && rc)
        return ascending;

    if (lg && rg) {
        if (lg->kind == TGroup::KindNormal && rg->kind == TGroup::KindNormal) {
            // On column 0 folders follow the sort direction. On other columns a descending sort
            // compares them reversed, which cancels the toolkit's swap: folders A and B sorted
            // descending by column 3 still show A above B.
            if (column == 0 || ascending)
                return natural(lg->caption, rg->caption);
            return naturalReversed(lg->caption, rg->caption);
        }
        if (lg->kind == TGroup::KindRoot && rg->kind == TGroup::KindRoot) {
            // The general book's root comes first in both directions, by the same inversion as
            // knownFirst.
            const bool leftGeneral = lg->ab_id == TAddressBook::GeneralAddressBookId;
            const bool rightGeneral = rg->ab_id == TAddressBook::GeneralAddressBookId;
            if (leftGeneral != rightGeneral)
                return ascending ? leftGeneral : rightGeneral;
            // Two general roots are equal.
            if (leftGeneral)
                return false;
            // Other roots follow rootIndex, which a descending sort reverses.
            return lg->rootIndex < rg->rootIndex;
        }
        // The up row against an ordinary folder (or any other mix of kinds): the
        // up row first in both directions. Equal kinds are equal.
        if (lg->kind == rg->kind)
            return false;
        // The up row comes first in both directions. Ascending returns true for the up row on the
        // left; descending returns true for the other row on the left, so that row goes after it.
        if (lg->kind == TGroup::KindUpMarker || rg->kind == TGroup::KindUpMarker) {
            const bool leftUp = lg->kind == TGroup::KindUpMarker;
            return ascending ? leftUp : !leftUp;
        }
        // Otherwise a folder that is not normal is placed before a normal one in both directions,
        // by the same inversion.
        return ascending ? lg->kind != TGroup::KindNormal : lg->kind == TGroup::KindNormal;
    }

    if (lc && rc) {
        const TConnection& l = *lc;
        const TConnection& r = *rc;
        // One rule per column for two connections; equal values are never less than each other.
        switch (left.column()) {
        case 0:
            return natural(l.Caption, r.Caption);
        case 1:
            return natural(l.PeerHost, r.PeerHost);
        case 2:
            return caseInsensitiveLess(l.peer_id, r.peer_id);
        case 3:
            return typeRank(l) < typeRank(r);
        case 4:
            return statusRank(l) < statusRank(r);
        case 5:
            // Column 5 has no rule: every pair compares equal.
            return false;
        case 6:
            // Worked example: sort_order 3, 0 and 1 give 1, 3, 0 ascending and 3, 1, 0 descending.
            // Zero means no order and goes last.
            if (l.sort_order != 0 && r.sort_order != 0)
                return l.sort_order < r.sort_order;
            return knownFirst(l.sort_order != 0, r.sort_order != 0, ascending);
        case 7:
            // Auto-login connections come before the others in ascending order; two with the same
            // flag are equal.
            return l.AutoLogin && !r.AutoLogin;
        case 8:
            return natural(l.PeerIP, r.PeerIP);
        case 9:
            return caseInsensitiveLess(l.systemInformation.current_user_name,
                                       r.systemInformation.current_user_name);
        case 10:
            // Compares last_version, then last_beta_version. A zero version is not moved last
            // here, unlike column 11.
            if (l.last_version == r.last_version)
                return l.last_beta_version < r.last_beta_version;
            return l.last_version < r.last_version;
        case 11:
            // With both versions known, connections that need an update come before those that
            // don't in ascending order. A zero last_version stays last in both directions.
            if (l.last_version != 0 && r.last_version != 0)
                return isUpdateRequired(l) && !isUpdateRequired(r);
            return knownFirst(l.last_version != 0, r.last_version != 0, ascending);
        case 12:
            return caseInsensitiveLess(l.comment, r.comment);
        default:
            return false;
        }
    }

    // Reached for two rows with objects that are not one of the pairs above, such as a row whose
    // value is neither a connection nor a group.
    return QSortFilterProxyModel::lessThan(left, right);
}
