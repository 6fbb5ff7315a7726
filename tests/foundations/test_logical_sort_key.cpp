#include <gtest/gtest.h>

#include <QLocale>
#include <QStringList>

#include <vector>

#include "foundations/common_utils.h"
#include "foundations/logical_sort_key.h"

namespace {

int sign(int value)
{
    return (value > 0) - (value < 0);
}

// Texts where the natural order is easy to get wrong: numbers of several lengths
// and with leading zeros, case, accents, marks that only some languages sort
// apart, spaces and punctuation, the empty text and texts of characters the
// collator ignores altogether.
const QStringList& trickyTexts()
{
    static const QStringList texts{"",
                                   QString(QChar(0x200B)),
                                   QString(QChar(0x0001)),
                                   "a",
                                   "A",
                                   "á",
                                   "Á",
                                   "b",
                                   "item2",
                                   "Item10",
                                   "item02",
                                   "item 2",
                                   "Host 100",
                                   "host 20",
                                   "PC9",
                                   "pc10",
                                   "PC009",
                                   "10",
                                   "9",
                                   " a",
                                   "a-b",
                                   "ab",
                                   "a b",
                                   "zebra",
                                   "Zürich",
                                   "zurich",
                                   "ö",
                                   "o",
                                   "oe",
                                   "Ä",
                                   "ä",
                                   "å",
                                   "z",
                                   "ß",
                                   "ss",
                                   "Ǆ",
                                   "1.10",
                                   "1.9",
                                   "10.0.0.9",
                                   "10.0.0.10"};
    return texts;
}

// A key compares as strLogicalCompare compares the texts, for every pair, under
// locales with different rules for accents and under the C locale (which the
// natural order replaces with English rules).
TEST(LogicalSortKey, ComparesAsTheNaturalComparisonOfTheTexts)
{
    const QLocale saved;
    for (const QLocale& locale :
         {QLocale(QLocale::English, QLocale::UnitedStates), QLocale::c(),
          QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::Swedish, QLocale::Sweden)}) {
        QLocale::setDefault(locale);
        std::vector<TLogicalSortKey> keys;
        for (const QString& text : trickyTexts())
            keys.emplace_back(text);
        for (int a = 0; a < trickyTexts().size(); ++a) {
            for (int b = 0; b < trickyTexts().size(); ++b) {
                EXPECT_EQ(sign(keys[a].compare(keys[b])),
                          sign(TCommonUtils::strLogicalCompare(trickyTexts()[a], trickyTexts()[b])))
                    << locale.name().toStdString() << ": \"" << trickyTexts()[a].toStdString()
                    << "\" vs \"" << trickyTexts()[b].toStdString() << "\"";
            }
        }
    }
    QLocale::setDefault(saved);
}

} // namespace
