#include "platform/foundation/NSKeyedUnarchiver.h"

struct NSKeyedUnarchiver::State {
    bool secure = true;
    NSError error;
};

NSKeyedUnarchiver::NSKeyedUnarchiver(const QByteArray&, NSError* error) : d(std::make_unique<State>())
{
    d->error = NSError(NSCocoaErrorDomain, NSCoderReadCorruptError);
    setError(error, d->error);
}
NSKeyedUnarchiver::~NSKeyedUnarchiver() = default;
QVariant NSKeyedUnarchiver::unarchivedObjectOfClass(const QString&, const QByteArray&, NSError*) { return {}; }
QVariant NSKeyedUnarchiver::unarchivedObjectOfClasses(const QStringList&, const QByteArray&, NSError*) { return {}; }
QVariant NSKeyedUnarchiver::unarchiveObjectWithData(const QByteArray&, NSError*) { return {}; }
bool NSKeyedUnarchiver::requiresSecureCoding() const { return d->secure; }
void NSKeyedUnarchiver::setRequiresSecureCoding(bool flag) { d->secure = flag; }
void NSKeyedUnarchiver::setClass(const QString&, const QString&) {}
void NSKeyedUnarchiver::setClassForClassName(const QString&, const QString&) {}
bool NSKeyedUnarchiver::containsValueForKey(const QString&) const { return false; }
QVariant NSKeyedUnarchiver::decodeObjectForKey(const QString&) { return {}; }
QVariant NSKeyedUnarchiver::decodeObjectOfClasses(const QStringList&, const QString&) { return {}; }
bool NSKeyedUnarchiver::decodeBoolForKey(const QString&) { return false; }
qint64 NSKeyedUnarchiver::decodeInt64ForKey(const QString&) { return 0; }
qint32 NSKeyedUnarchiver::decodeInt32ForKey(const QString&) { return 0; }
double NSKeyedUnarchiver::decodeDoubleForKey(const QString&) { return 0; }
float NSKeyedUnarchiver::decodeFloatForKey(const QString&) { return 0; }
QByteArray NSKeyedUnarchiver::decodeBytesForKey(const QString&) { return {}; }
void NSKeyedUnarchiver::failWithError(const NSError&) {}
NSError NSKeyedUnarchiver::error() const { return d->error; }
