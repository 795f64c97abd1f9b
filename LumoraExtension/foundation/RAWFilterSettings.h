#pragma once

#include "platform/coreimage/CIFilter.h"

#include <QVariantMap>

/// The current value of every key the RAW filter lists as active, leaving out keys whose
/// value is nil. Empty for a null filter or one that lists no active keys.
QVariantMap copyRAWKeysToDictionary(const CIFilterPtr& rawFilter);
