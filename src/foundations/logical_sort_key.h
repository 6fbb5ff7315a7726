#pragma once

#include <QCollatorSortKey>
#include <QString>

// A text's place in the order of TCommonUtils::strLogicalCompare, worked out once:
// comparing two keys answers as strLogicalCompare of their texts does, without the
// collator's work on both texts at every comparison. A sort that compares each
// text with many others makes each text's key once and compares only keys.
//
// Keys compare correctly only with keys made on the same thread under the same
// default locale; a sort makes and compares its keys in one go on the GUI thread.
class TLogicalSortKey
{
public:
    explicit TLogicalSortKey(const QString& text);

    // Negative, zero or positive, with the sign strLogicalCompare gives the texts.
    int compare(const TLogicalSortKey& other) const;

private:
    // The collator puts an empty text before every other one, before it looks at
    // the characters (a text of ignorable characters only would have an empty
    // text's key, yet comes after it).
    bool fEmpty;
    QCollatorSortKey fKey;
};
