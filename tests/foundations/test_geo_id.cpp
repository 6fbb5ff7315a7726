/*
 * Checks TGeoId, which maps the toolkit's country numbers to Windows geographic ids through the
 * LocationMap table. One test spot-checks lookups, including countries missing from the table and
 * numbers out of range. Another walks the whole table to prove its rows are sorted, complete apart
 * from listed gaps, and free of repeated ids. The last goes from real locales to ids, tying the
 * table to the toolkit's enumeration.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <QSet>

#include "foundations/geo_id.h"

namespace {

TEST(GeoId, CountriesGiveTheirWindowsGeoIds)
{
    const struct
    {
        int country;
        int geoId;
    } cases[] = {
        {0, 0},
        {1, 3},         // Afghanistan
        {74, 84},       // France
        {82, 94},       // Germany
        {108, 122},     // Japan
        {178, 203},     // Russia
        {224, 242},     // United Kingdom
        {225, 244},     // United States
        {257, 9914689}, // Kosovo
        {62, 7299303},  // East Timor
        {243, 271},     // Serbia
        // Not in the table, or no country at all.
        {185, 0},
        {236, 0},
        {238, 0},
        {241, 0},
        {246, 0},
        {248, 0},
        {249, 0},
        {250, 0},
        {258, 0},
        {261, 0},
        {-1, 0},
        {100000, 0},
    };
    // A country that is not found, whether a gap, negative or past the end, returns 0, the same
    // value as row 0 for no country.
    for (const auto& c : cases)
        EXPECT_EQ(TGeoId::countryToGeoId(c.country), c.geoId) << c.country;
}

TEST(GeoId, TableHoldsCountriesOneToTwoHundredFiftySevenWithTheStatedGaps)
{
    // There are 250 rows because countries 0 to 257 make 258 numbers, less the eight listed gaps.
    EXPECT_EQ(sizeof(TGeoId::LocationMap) / sizeof(TGeoId::LocationMap[0]), 250u);
    EXPECT_EQ(TGeoId::LocationMap[0].country, 0);
    EXPECT_EQ(TGeoId::LocationMap[0].geoId, 0);

    const QSet<int> gaps = {185, 236, 238, 241, 246, 248, 249, 250};
    int expected = 0;
    QSet<int> geoIds;
    for (const TGeoId::TCountryGeoId& row : TGeoId::LocationMap) {
        // expected skips each gap before the comparison, so rows must be sorted by country, with
        // no number missing except the gaps.
        while (gaps.contains(expected))
            ++expected;
        EXPECT_EQ(row.country, expected);
        ++expected;
        // Row 0 is exempt because its geoId is 0. Every other geoId must be positive and used only
        // once.
        if (row.country != 0) {
            EXPECT_GT(row.geoId, 0) << row.country;
            EXPECT_FALSE(geoIds.contains(row.geoId)) << "GEOID used twice: " << row.geoId;
            geoIds.insert(row.geoId);
        }
    }
    // After the last row, expected is one past 257, which shows that the table ends at country
    // 257.
    EXPECT_EQ(expected, 258);
}

// The table is keyed by the toolkit's own enumeration: locales name their country.
TEST(GeoId, LocalesOfTheToolkitFindTheirCountry)
{
    const struct
    {
        const char* locale;
        int geoId;
    } cases[] = {
        {"fr_FR", 84},  {"de_DE", 94},  {"en_GB", 242}, {"en_US", 244}, {"ru_RU", 203},
        {"ja_JP", 122}, {"pt_BR", 32},  {"zh_CN", 45},  {"es_ES", 217}, {"it_IT", 118},
        {"nl_NL", 176}, {"pl_PL", 191}, {"sv_SE", 221}, {"uk_UA", 241}, {"tr_TR", 235},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TGeoId::countryToGeoId(QLocale(QString::fromLatin1(c.locale)).country()), c.geoId)
            << c.locale;
}

} // namespace
