/*
 * Compares precomputed collator keys, settling empty texts by a flag before the keys are looked
 * at.
 */
#include "foundations/logical_sort_key.h"

#include <QCollator>

#include "foundations/common_utils.h"

TLogicalSortKey::TLogicalSortKey(const QString& text)
    : fEmpty(text.isEmpty()), fKey(TCommonUtils::logicalCollator().sortKey(text))
{
}

int TLogicalSortKey::compare(const TLogicalSortKey& other) const
{
    // Both empty gives 0, only this one empty gives -1, and only the other empty gives 1.
    if (fEmpty || other.fEmpty)
        return int(other.fEmpty) - int(fEmpty);
    return fKey.compare(other.fKey);
}
