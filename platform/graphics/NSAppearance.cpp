#include "platform/graphics/NSAppearance.h"

#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QGuiApplication>
#include <QMutex>
#include <QPalette>
#include <vector>

const QString NSAppearanceNameAqua = QStringLiteral("NSAppearanceNameAqua");
const QString NSAppearanceNameDarkAqua = QStringLiteral("NSAppearanceNameDarkAqua");

namespace {

const NSAppearancePtr& aqua()
{
    static const NSAppearancePtr appearance = std::make_shared<const NSAppearance>(NSAppearanceNameAqua, false);
    return appearance;
}

const NSAppearancePtr& darkAqua()
{
    static const NSAppearancePtr appearance = std::make_shared<const NSAppearance>(NSAppearanceNameDarkAqua, true);
    return appearance;
}

// Set on the main thread, read wherever drawing happens.
QMutex gMutex;
NSAppearancePtr gApplicationAppearance;
NSAppearancePtr gSystemOverride;

thread_local std::vector<const NSAppearance*> tDrawingStack;

NSAppearancePtr paletteAppearance()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return aqua();
    return QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5 ? darkAqua() : aqua();
}

/// Runs a change of the app-wide state and posts the notification when the effective
/// appearance differs afterwards.
void changeAndNotify(const std::function<void()>& change)
{
    const NSAppearancePtr before = NSAppearance::effectiveApplicationAppearance();
    {
        const QMutexLocker lock(&gMutex);
        change();
    }
    const NSAppearancePtr after = NSAppearance::effectiveApplicationAppearance();
    if (after != before)
        NSNotificationCenter::defaultCenter().postNotificationName(
            NSAppearance::effectiveAppearanceDidChangeNotification(), nullptr,
            { { QStringLiteral("NSAppearanceName"), after->name() } });
}

} // namespace

NSAppearancePtr NSAppearance::appearanceNamed(const QString& name)
{
    if (name == NSAppearanceNameAqua)
        return aqua();
    if (name == NSAppearanceNameDarkAqua)
        return darkAqua();
    NSLogf("NSAppearance: no appearance named \"%s\"", qPrintable(name));
    return nullptr;
}

QString NSAppearance::bestMatchFromAppearancesWithNames(const QStringList& names) const
{
    if (names.contains(m_name))
        return m_name;
    for (const QString& name : names) {
        const NSAppearancePtr other = (name == NSAppearanceNameAqua || name == NSAppearanceNameDarkAqua)
            ? appearanceNamed(name)
            : nullptr;
        if (other && other->isDark() == m_dark)
            return name;
    }
    return {};
}

NSAppearancePtr NSAppearance::applicationAppearance()
{
    const QMutexLocker lock(&gMutex);
    return gApplicationAppearance;
}

void NSAppearance::setApplicationAppearance(NSAppearancePtr appearance)
{
    changeAndNotify([&] { gApplicationAppearance = std::move(appearance); });
}

NSAppearancePtr NSAppearance::systemAppearance()
{
    {
        const QMutexLocker lock(&gMutex);
        if (gSystemOverride)
            return gSystemOverride;
    }
    return paletteAppearance();
}

void NSAppearance::setSystemAppearance(NSAppearancePtr appearance)
{
    changeAndNotify([&] { gSystemOverride = std::move(appearance); });
}

NSAppearancePtr NSAppearance::effectiveApplicationAppearance()
{
    const NSAppearancePtr own = applicationAppearance();
    return own ? own : systemAppearance();
}

NSAppearancePtr NSAppearance::currentAppearance()
{
    if (!tDrawingStack.empty())
        return tDrawingStack.back()->isDark() ? darkAqua() : aqua();
    return effectiveApplicationAppearance();
}

void NSAppearance::performAsCurrentDrawingAppearance(const std::function<void()>& block) const
{
    if (!block)
        return;
    tDrawingStack.push_back(this);
    struct Pop {
        ~Pop() { tDrawingStack.pop_back(); }
    } pop;
    block();
}

const QString& NSAppearance::effectiveAppearanceDidChangeNotification()
{
    static const QString name = QStringLiteral("NSApplicationEffectiveAppearanceDidChangeNotification");
    return name;
}
