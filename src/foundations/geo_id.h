#pragma once

#include <QtGlobal>

// The country of the toolkit's locale as a Windows geographical location id
// (GEOID), which the version record sends to peers. Static data only, reentrant.
class TGeoId
{
public:
    TGeoId() = delete;

    struct TCountryGeoId
    {
        qint32 country; // a QLocale::Country value
        qint32 geoId;   // the Windows GEOID of that country
    };

    static constexpr int LocationMapSize = 250;
    // Sorted by country; the first row is {0, 0} (no country).
    static const TCountryGeoId LocationMap[LocationMapSize];

    // 0 for country 0 and for a country not in the table.
    static int countryToGeoId(int country);
};
