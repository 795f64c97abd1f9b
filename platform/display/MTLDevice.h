#pragma once

#include <QString>
#include <memory>

/// A Metal device: on this system only a name, since every render runs on the processor.
/// Contexts and renderers keep it to tell the Metal path from the OpenGL one.
class MTLDevice {
public:
    explicit MTLDevice(QString name) : m_name(std::move(name)) {}

    const QString& name() const { return m_name; }
    bool operator==(const MTLDevice& other) const { return m_name == other.m_name; }

private:
    QString m_name;
};

/// Held like the platform's id<MTLDevice>: nullptr is no device.
using MTLDeviceRef = std::shared_ptr<const MTLDevice>;

/// The environment variable that makes the system report a stand-in Metal device (any
/// value but "0" or empty; the value names the device unless it is "1").
inline constexpr const char* kLumoraStandInMetalDeviceVariable = "LUMORA_STANDIN_METAL_DEVICE";
/// The stand-in device's name when the variable gives none.
inline const QString kLumoraStandInMetalDeviceName = QStringLiteral("Lumora Stand-in Metal Device");

/// The system default Metal device. There is none unless the stand-in is switched on, by
/// the environment variable or by MTLSetStandInDeviceEnabled. Thread-safe.
MTLDeviceRef MTLCreateSystemDefaultDevice();

/// Switches the stand-in device on or off for this process, overriding the environment
/// variable; MTLResetStandInDevice returns to what the variable says. For tests.
void MTLSetStandInDeviceEnabled(bool enabled);
void MTLResetStandInDevice();
