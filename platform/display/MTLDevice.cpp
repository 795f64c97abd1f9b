/*
 * Decides whether the process sees a Metal device and under which name: an atomic override set
 * from code is looked at first, and the environment variable is read only while that override is
 * -1.
 */
#include "platform/display/MTLDevice.h"

#include <QByteArray>
#include <QtGlobal>
#include <atomic>

namespace {

// -1: follow the environment; 0: off; 1: on.
std::atomic<int> g_standInOverride{-1};

QString standInNameFromEnvironment()
{
    const QByteArray value = qgetenv(kLumoraStandInMetalDeviceVariable);
    if (value.isEmpty() || value == "0")
        return QString();
    if (value == "1")
        return kLumoraStandInMetalDeviceName;
    // Any other text is the name itself, so "2" gives a device called "2".
    return QString::fromUtf8(value);
}

} // namespace

MTLDeviceRef MTLCreateSystemDefaultDevice()
{
    switch (g_standInOverride.load()) {
    case 0:
        return nullptr;
    case 1:
        return std::make_shared<const MTLDevice>(kLumoraStandInMetalDeviceName);
    default:
        break;
    }
    const QString name = standInNameFromEnvironment();
    if (name.isEmpty())
        return nullptr;
    return std::make_shared<const MTLDevice>(name);
}

void MTLSetStandInDeviceEnabled(bool enabled) { g_standInOverride.store(enabled ? 1 : 0); }

void MTLResetStandInDevice() { g_standInOverride.store(-1); }
