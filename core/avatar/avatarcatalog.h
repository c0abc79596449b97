#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

namespace nookling {

struct CatalogItem {
    QString id;
    QString label;
    QString assetKey;
    QString swatch;
};

// Fixed lists; only the ids matter at run time (to accept or refuse ids that
// come from the server). The first entry of each is the default.
const QList<CatalogItem> &hairCatalog();
const QList<CatalogItem> &weaponCatalog();

// True for text equal to a catalog id; anything else (absent, not text,
// unknown) is invalid.
bool isValidHairId(const QJsonValue &value);
bool isValidWeaponId(const QJsonValue &value);

} // namespace nookling
