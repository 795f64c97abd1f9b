#include "platform/photos/PHObject.h"

#include <QHash>
#include <QUuid>

PHObject::~PHObject() = default;

QString PHObject::description() const
{
    return QStringLiteral("<%1: %2> localIdentifier=%3")
        .arg(className())
        .arg(quintptr(this), 0, 16)
        .arg(localIdentifier());
}

bool PHObject::isEqual(const NSObject* other) const
{
    if (other == this)
        return true;
    const auto* object = dynamic_cast<const PHObject*>(other);
    if (!object)
        return false;
    // An album and an asset never share an identifier, but a snapshot and its refetched
    // successor do; subclasses of one kind compare equal.
    return object->localIdentifier() == localIdentifier() && !localIdentifier().isEmpty();
}

std::size_t PHObject::hash() const
{
    return qHash(localIdentifier());
}

QString PHLocalIdentifier::newUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString PHLocalIdentifier::uuidOf(const QString& localIdentifier, const QString& suffix)
{
    if (!localIdentifier.endsWith(suffix))
        return {};
    const QString uuid = localIdentifier.left(localIdentifier.size() - suffix.size());
    // Only the characters of a UUID: anything else came from outside and names nothing.
    if (uuid.size() != 36)
        return {};
    for (QChar c : uuid)
        if (!(c.isDigit() || (c >= QLatin1Char('A') && c <= QLatin1Char('F')) || c == QLatin1Char('-')))
            return {};
    return uuid;
}
