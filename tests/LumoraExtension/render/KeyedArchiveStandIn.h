#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

/// An archive written elsewhere, under `className`, holding exactly the given keys: booleans
/// and doubles as such, every other value as an object. Decoding tests use it to feed
/// archives with keys missing, extra or of the wrong type.
QByteArray keyedArchiveWithValues(const QString& className, const QVariantMap& values);
