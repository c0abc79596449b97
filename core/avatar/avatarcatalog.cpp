/*
 * Holds the hair and weapon lists and checks ids from JSON against them. Both validators hand
 * their list to one shared linear search, so an entry added to a list is accepted without further
 * change here.
 */
#include "core/avatar/avatarcatalog.h"

namespace nookling {

namespace {
bool inCatalog(const QList<CatalogItem> &catalog, const QJsonValue &value) {
    // QJsonValue::toString() gives an empty string for a non-text value, so the type is tested
    // before the ids are compared.
    if (!value.isString())
        return false;
    const QString id = value.toString();
    for (const CatalogItem &item : catalog)
        if (item.id == id)
            return true;
    return false;
}
} // namespace

const QList<CatalogItem> &hairCatalog() {
    // Built on the first call and kept until exit, so the returned reference stays valid.
    static const QList<CatalogItem> kHair = {
        {QStringLiteral("bob"), QStringLiteral("Bob"), QStringLiteral("hair/bob"),
         QStringLiteral("#2f2a25")},
        {QStringLiteral("shaggy"), QStringLiteral("Shaggy"), QStringLiteral("hair/shaggy"),
         QStringLiteral("#b45309")},
    };
    return kHair;
}

const QList<CatalogItem> &weaponCatalog() {
    static const QList<CatalogItem> kWeapons = {
        {QStringLiteral("sword"), QStringLiteral("Sword"), QStringLiteral("weapon/sword"),
         QStringLiteral("#94a3b8")},
        {QStringLiteral("blunt"), QStringLiteral("Blunt"), QStringLiteral("weapon/blunt"),
         QStringLiteral("#8b5e34")},
        {QStringLiteral("axe"), QStringLiteral("Axe"), QStringLiteral("weapon/axe"),
         QStringLiteral("#64748b")},
    };
    return kWeapons;
}

bool isValidHairId(const QJsonValue &value) {
    return inCatalog(hairCatalog(), value);
}

bool isValidWeaponId(const QJsonValue &value) {
    return inCatalog(weaponCatalog(), value);
}

} // namespace nookling
