#include "ui/my_items_tree_sort_filter_proxy_model.h"

#include "catalogue/address_book.h"
#include "catalogue/connection.h"
#include "catalogue/group.h"
#include "foundations/common_utils.h"
#include "foundations/version.h"
#include "ui/list_model_helper.h"

namespace {

bool naturalLess(const QString& a, const QString& b)
{
    return TCommonUtils::strLogicalCompare(a, b) < 0;
}

bool caseInsensitiveLess(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

int typeRank(const TConnection& c)
{
    if (!c.use_internet_id)
        return 0;
    return c.use_custom_inet_server ? 2 : 1;
}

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
    if (leftKnown == rightKnown)
        return false;
    return ascending ? leftKnown : !leftKnown;
}

} // namespace

TMyItemsTreeSortFilterProxyModel::TMyItemsTreeSortFilterProxyModel(QObject* parent)
    : QSortFilterProxyModel(parent)
{
}

bool TMyItemsTreeSortFilterProxyModel::isUpdateRequired(const TConnection& connection)
{
    const TVersion* own = TVersion::current();
    const int ownVersion = own && own->version > 0 ? own->version : TMyXmlBase::RecordVersion;
    return ownVersion > connection.last_version ||
           (ownVersion == connection.last_version &&
            TVersion::BetaVersion > connection.last_beta_version);
}

bool TMyItemsTreeSortFilterProxyModel::filterAcceptsRow(int, const QModelIndex&) const
{
    return true;
}

bool TMyItemsTreeSortFilterProxyModel::lessThan(const QModelIndex& left,
                                                const QModelIndex& right) const
{
    if (left.column() != right.column())
        return false;
    const QModelIndex left0 = left.sibling(left.row(), 0);
    const QModelIndex right0 = right.sibling(right.row(), 0);
    // Both invalid would make each less than the other; keep such rows equal.
    if (!left0.isValid() || !right0.isValid())
        return left0.isValid() ? false : right0.isValid();

    const QVariant leftValue = left0.data(TListModelHelper::ObjectRole);
    const QVariant rightValue = right0.data(TListModelHelper::ObjectRole);
    if (!leftValue.isValid())
        return false;
    if (!rightValue.isValid())
        return true;

    const bool ascending = sortOrder() == Qt::AscendingOrder;
    TConnection* lc = TConnection::toConnection(leftValue);
    TConnection* rc = TConnection::toConnection(rightValue);
    TGroup* lg = lc ? nullptr : TGroup::toGroup(leftValue);
    TGroup* rg = rc ? nullptr : TGroup::toGroup(rightValue);

    if (lc && rg)
        return !ascending;
    if (lg && rc)
        return ascending;

    if (lg && rg) {
        if (lg->kind == TGroup::KindNormal && rg->kind == TGroup::KindNormal) {
            if (left.column() == 0 || ascending)
                return naturalLess(lg->caption, rg->caption);
            return naturalLess(rg->caption, lg->caption);
        }
        if (lg->kind == TGroup::KindRoot && rg->kind == TGroup::KindRoot) {
            const bool leftGeneral = lg->ab_id == TAddressBook::GeneralAddressBookId;
            const bool rightGeneral = rg->ab_id == TAddressBook::GeneralAddressBookId;
            if (leftGeneral != rightGeneral)
                return ascending ? leftGeneral : rightGeneral;
            if (leftGeneral)
                return false;
            return lg->rootIndex < rg->rootIndex;
        }
        // The up row against an ordinary folder (or any other mix of kinds): the
        // up row first in both directions. Equal kinds are equal.
        if (lg->kind == rg->kind)
            return false;
        if (lg->kind == TGroup::KindUpMarker || rg->kind == TGroup::KindUpMarker) {
            const bool leftUp = lg->kind == TGroup::KindUpMarker;
            return ascending ? leftUp : !leftUp;
        }
        return ascending ? lg->kind != TGroup::KindNormal : lg->kind == TGroup::KindNormal;
    }

    if (lc && rc) {
        const TConnection& l = *lc;
        const TConnection& r = *rc;
        switch (left.column()) {
        case 0:
            return naturalLess(l.Caption, r.Caption);
        case 1:
            return naturalLess(l.PeerHost, r.PeerHost);
        case 2:
            return caseInsensitiveLess(l.peer_id, r.peer_id);
        case 3:
            return typeRank(l) < typeRank(r);
        case 4:
            return statusRank(l) < statusRank(r);
        case 5:
            return false;
        case 6:
            if (l.sort_order != 0 && r.sort_order != 0)
                return l.sort_order < r.sort_order;
            return knownFirst(l.sort_order != 0, r.sort_order != 0, ascending);
        case 7:
            return l.AutoLogin && !r.AutoLogin;
        case 8:
            return naturalLess(l.PeerIP, r.PeerIP);
        case 9:
            return caseInsensitiveLess(l.systemInformation.current_user_name,
                                       r.systemInformation.current_user_name);
        case 10:
            if (l.last_version == r.last_version)
                return l.last_beta_version < r.last_beta_version;
            return l.last_version < r.last_version;
        case 11:
            if (l.last_version != 0 && r.last_version != 0)
                return isUpdateRequired(l) && !isUpdateRequired(r);
            return knownFirst(l.last_version != 0, r.last_version != 0, ascending);
        case 12:
            return caseInsensitiveLess(l.comment, r.comment);
        default:
            return false;
        }
    }

    return QSortFilterProxyModel::lessThan(left, right);
}
