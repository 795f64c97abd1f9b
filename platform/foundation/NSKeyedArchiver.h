#pragma once

#include "platform/foundation/NSCoder.h"

#include <QHash>
#include <memory>

/// Writes the platform's keyed-archive format as a binary property list:
/// {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": UID, …},
///  "$objects": ["$null", …]}. Objects are dictionaries whose "$class" refers to
/// {"$classname", "$classes"}; strings, numbers and data are stored as themselves, dates as
/// NSDate {"NS.time"}, URLs as NSURL {"NS.base", "NS.relative"}, arrays as NSArray
/// {"NS.objects"} and dictionaries as NSDictionary {"NS.keys", "NS.objects"}. A string
/// holding U+0000 becomes an NSString object with its UTF-8 bytes under "NS.bytes", since
/// a plain plist string would end there.
///
/// Keys encoded at the top level go into "$top". Failures (an object that does not adopt
/// NSCoding, or not NSSecureCoding while that is required, a reference cycle, a value type
/// the format cannot hold, nesting deeper than the unarchiver reads) leave error() set and
/// encodedData() empty.
class NSKeyedArchiver : public NSCoder {
public:
    explicit NSKeyedArchiver(bool requiringSecureCoding = true);
    ~NSKeyedArchiver() override;

    /// archivedDataWithRootObject:requiringSecureCoding:error: — empty data and an error
    /// on failure.
    static QByteArray archivedDataWithRootObject(const QVariant& object, bool requiringSecureCoding,
                                                 NSError* error);
    template <typename T>
    static QByteArray archivedDataWithRootObject(const std::shared_ptr<T>& object,
                                                 bool requiringSecureCoding, NSError* error)
    {
        return archivedDataWithRootObject(variantFromObject(object), requiringSecureCoding, error);
    }
    /// The legacy form: no secure coding, no error out (empty data on failure).
    static QByteArray archivedDataWithRootObject(const QVariant& object);
    template <typename T>
    static QByteArray archivedDataWithRootObject(const std::shared_ptr<T>& object)
    {
        return archivedDataWithRootObject(variantFromObject(object));
    }

    bool requiresSecureCoding() const override;
    void setRequiresSecureCoding(bool flag);

    /// Stores objects of class `className` under another archived name (for every archiver
    /// when set on the class, for this archiver on the instance).
    void setClassName(const QString& archivedName, const QString& className);
    static void setClassNameForClass(const QString& archivedName, const QString& className);

    using NSCoder::encodeObject;
    void encodeObject(const QVariant& object, const QString& key) override;
    void encodeBool(bool value, const QString& key) override;
    void encodeInt64(qint64 value, const QString& key) override;
    void encodeDouble(double value, const QString& key) override;
    void encodeFloat(float value, const QString& key) override;
    void encodeBytes(const QByteArray& bytes, const QString& key) override;

    void failWithError(const NSError& error) override;
    NSError error() const override;

    /// Ends encoding; later encode calls are ignored.
    void finishEncoding();
    /// The archive (finishing encoding first); empty after a failure.
    QByteArray encodedData();

private:
    struct State;
    std::unique_ptr<State> d;
};
