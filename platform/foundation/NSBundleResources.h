#pragma once

#include <QString>

/// The main bundle's folder when $LUMORA_RESOURCES is unset, in place of the tree's resources
/// folder: a module loaded by another program keeps its resources beside itself. Takes effect
/// only before the first NSBundle::mainBundle().
void NSBundleSetMainResourceFallback(const QString& folder);
