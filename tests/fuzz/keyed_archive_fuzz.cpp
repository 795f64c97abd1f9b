// Feeds arbitrary bytes to the keyed unarchivers. Whatever decodes must archive again and
// decode again: the archiver and unarchiver agree on what the format can hold.
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

class FuzzNode : public NSObject, public NSSecureCoding {
    LM_OBJECT(FuzzNode)
public:
    QVariant object;
    std::shared_ptr<FuzzNode> child;
    QList<std::shared_ptr<FuzzNode>> children;
    bool flag = false;
    qint64 integer = 0;
    qint32 small = 0;
    double real = 0;
    NSRect rect;
    QByteArray bytes;

    void encodeWithCoder(NSCoder& coder) const override
    {
        coder.encodeObject(object, QStringLiteral("object"));
        coder.encodeObject(child, QStringLiteral("child"));
        coder.encodeObject(children, QStringLiteral("children"));
        coder.encodeBool(flag, QStringLiteral("flag"));
        coder.encodeInt64(integer, QStringLiteral("integer"));
        coder.encodeInt32(small, QStringLiteral("small"));
        coder.encodeDouble(real, QStringLiteral("real"));
        coder.encodeRect(rect, QStringLiteral("rect"));
        coder.encodeBytes(bytes, QStringLiteral("bytes"));
    }

    static std::shared_ptr<FuzzNode> initWithCoder(NSCoder& coder)
    {
        auto node = std::make_shared<FuzzNode>();
        node->object = coder.decodeObjectForKey(QStringLiteral("object"));
        node->child = coder.decodeObjectOfClass<FuzzNode>(QStringLiteral("child"));
        node->children = coder.decodeArrayOfObjectsOfClass<FuzzNode>(QStringLiteral("children"));
        node->flag = coder.decodeBoolForKey(QStringLiteral("flag"));
        node->integer = coder.decodeInt64ForKey(QStringLiteral("integer"));
        node->small = coder.decodeInt32ForKey(QStringLiteral("small"));
        node->real = coder.decodeDoubleForKey(QStringLiteral("real"));
        node->rect = coder.decodeRectForKey(QStringLiteral("rect"));
        node->bytes = coder.decodeBytesForKey(QStringLiteral("bytes"));
        return node;
    }
};

class FuzzRecord : public NSObject, public NSCoding {
    LM_OBJECT(FuzzRecord)
public:
    QString title;
    FuzzRecord() = default;
    explicit FuzzRecord(NSCoder& coder) : title(coder.decodeStringForKey(QStringLiteral("title"))) {}
    void encodeWithCoder(NSCoder& coder) const override { coder.encodeObject(QVariant(title), QStringLiteral("title")); }
};

void requireRoundTrip(const QVariant& value, bool secure)
{
    if (!value.isValid())
        return;
    NSError error;
    const QByteArray again = NSKeyedArchiver::archivedDataWithRootObject(value, secure, &error);
    if (again.isEmpty()) {
        fprintf(stderr, "re-archiving failed: %s\n", qPrintable(error.userInfo().value("NSDebugDescription").toString()));
        abort();
    }
    const QVariant back = secure ? NSKeyedUnarchiver::unarchivedObjectOfClass(QStringLiteral("NSObject"), again, &error)
                                 : NSKeyedUnarchiver::unarchiveObjectWithData(again, &error);
    if (!error.isNull()) {
        fprintf(stderr, "re-decoding failed: %s\n", qPrintable(error.userInfo().value("NSDebugDescription").toString()));
        abort();
    }
    (void)back;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    registerCodingClass<FuzzNode>();
    registerCodingClass<FuzzRecord>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    NSError error;
    const QVariant secure = NSKeyedUnarchiver::unarchivedObjectOfClasses({QStringLiteral("NSObject")}, data, &error);
    requireRoundTrip(secure, true);
    const QVariant legacy = NSKeyedUnarchiver::unarchiveObjectWithData(data, &error);
    requireRoundTrip(legacy, false);
    return 0;
}
