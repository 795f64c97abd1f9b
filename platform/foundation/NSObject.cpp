/*
 * Defines the root object's destructor and default description, with the address in hexadecimal.
 */
#include "platform/foundation/NSObject.h"

NSObject::~NSObject() = default;

QString NSObject::description() const
{
    return QStringLiteral("<%1: 0x%2>")
        .arg(className())
        .arg(reinterpret_cast<quintptr>(this), 0, 16);
}
