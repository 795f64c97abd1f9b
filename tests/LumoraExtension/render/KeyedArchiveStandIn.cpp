/*
 * Turns a plain map into a keyed archive by encoding a short-lived object that writes each map
 * entry under its own key. The archiver records that object under the caller's class name, so a
 * decoder meets the class the test wants.
 */
#include "tests/LumoraExtension/render/KeyedArchiveStandIn.h"

#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSKeyedArchiver.h"

namespace {

class KeyedValuesArchive : public NSObject, public NSSecureCoding {
    LM_OBJECT(KeyedValuesArchive)
public:
    QVariantMap values;
    void encodeWithCoder(NSCoder& coder) const override
    {
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            // The stored type decides, not the value: an int 2 goes out as an object.
            if (it->metaType().id() == QMetaType::Bool)
                coder.encodeBool(it->toBool(), it.key());
            else if (it->metaType().id() == QMetaType::Double)
                coder.encodeDouble(it->toDouble(), it.key());
            else
                coder.encodeObject(*it, it.key());
        }
    }
};

} // namespace

QByteArray keyedArchiveWithValues(const QString& className, const QVariantMap& values)
{
    NSKeyedArchiver archiver;
    // The name has to be set before the object is encoded with it.
    archiver.setClassName(className, KeyedValuesArchive::staticClassName());
    auto object = std::make_shared<KeyedValuesArchive>();
    object->values = values;
    archiver.encodeObject(object, QStringLiteral("root"));
    return archiver.encodedData();
}
