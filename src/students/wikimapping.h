#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

struct ServiceAddresses;

/// Turns the wiki's student details into catalogue-form student objects.
///
/// Addresses on the configured mirror sites are never used: such images are dropped and
/// such avatars count as empty.
namespace WikiMapping {

/// Attack type index: 0 "Explosive", 1 "Piercing", 2 "Mystic", 3 "Sonic", 4 anything else
/// (compared exactly).
int attackIndex(const QString &attribute);
/// Armour type index: 0 "Light", 1 "Heavy", 2 "Special", 3 "Elastic", 4 anything else.
int armourIndex(const QString &attribute);

/// The texts of `images` (an array; anything else gives none) that are neither empty nor
/// mirror addresses.
QJsonArray keptImages(const QJsonValue &images, const ServiceAddresses &services);

/// The catalogue-form object of one detail under `localId`. `fallbackAvatar` replaces an
/// empty or mirrored avatar (the anonymous student's).
QJsonObject mapDetail(const QJsonObject &detail, qint64 localId, const ServiceAddresses &services,
    const QString &fallbackAvatar);

} // namespace WikiMapping
