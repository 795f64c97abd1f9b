/*
 * Keeps one process-wide table of builder functions, keyed by bundle identifier and file name, and
 * runs a builder to make an interface file's objects. A loader copies its builder out of the table
 * once, in its constructor, so registration has to come first and a later replacement does not
 * reach it. Instantiation runs the builder on a stack context, then the awake calls, then copies
 * out the top-level list.
 */
#include "platform/appkit/NSNib.h"

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"

#include <QHash>

namespace {

using Key = QPair<QString, QString>;

QHash<Key, NSNib::Builder>& registry()
{
    // Made on the first call, so static initialisers elsewhere can register builders whatever
    // order they run in.
    static QHash<Key, NSNib::Builder> builders;
    return builders;
}

QString identifierOf(const NSBundle* bundle)
{
    return (bundle ? *bundle : NSBundle::mainBundle()).bundleIdentifier();
}

} // namespace

// Aliasing an empty shared_ptr gives a non-null pointer with no control block, so dropping the
// list never deletes the object.
void NSNibContext::addTopLevel(NSObject* object)
{
    if (object) // listed without ownership: Qt parents or the owner keep it
        m_topLevel.append(std::shared_ptr<NSObject>(std::shared_ptr<NSObject>(), object));
}

void NSNibContext::addTopLevel(std::shared_ptr<NSObject> object)
{
    if (object)
        m_topLevel.append(std::move(object));
}

void NSNibContext::awakeAll()
{
    auto* ownerAwakening = dynamic_cast<NSNibAwakening*>(m_owner);
    // Objects in making order; the owner, even when the file made it too, last.
    for (NSNibAwakening* object : std::as_const(m_made))
        if (object != ownerAwakening)
            object->awakeFromNib();
    if (ownerAwakening)
        ownerAwakening->awakeFromNib();
}

void NSNib::registerBuilder(const QString& bundleIdentifier, const QString& name, Builder builder)
{
    registry().insert({bundleIdentifier, name}, std::move(builder));
}

bool NSNib::hasBuilder(const QString& bundleIdentifier, const QString& name)
{
    return registry().contains({bundleIdentifier, name});
}

NSNib::NSNib(const QString& name, const NSBundle* bundle) : m_name(name), m_bundleIdentifier(identifierOf(bundle))
{
    m_builder = registry().value({m_bundleIdentifier, name});
}

bool NSNib::instantiateWithOwner(NSObject* owner, QList<std::shared_ptr<NSObject>>* topLevelObjects) const
{
    if (!m_builder) {
        NSLog(QStringLiteral("Could not load the nib '%1' in bundle %2").arg(m_name, m_bundleIdentifier));
        return false;
    }
    NSNibContext context(owner);
    m_builder(context);
    context.awakeAll();
    // Shared objects that are neither listed here nor held elsewhere die with the context's own
    // references on return.
    if (topLevelObjects)
        *topLevelObjects = context.topLevelObjects();
    return true;
}

bool loadNibNamed(const NSBundle& bundle, const QString& name, NSObject* owner,
                  QList<std::shared_ptr<NSObject>>* topLevelObjects)
{
    return NSNib(name, &bundle).instantiateWithOwner(owner, topLevelObjects);
}
