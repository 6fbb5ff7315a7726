/*
 * Finds a country's GEOID by scanning LocationMap; country 0 or an unlisted country gives 0.
 */
#include "foundations/geo_id.h"

const TGeoId::TCountryGeoId TGeoId::LocationMap[TGeoId::LocationMapSize] = {};

int TGeoId::countryToGeoId(int country)
{
    if (country == 0)
        return 0;
    for (const TCountryGeoId& row : LocationMap) {
        if (row.country == country)
            return row.geoId;
    }
    return 0;
}
