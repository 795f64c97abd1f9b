#include "app/shell/AppDelegate.h"

// The menu commands come with their own change; until then these observations do nothing.
void AppDelegate::viewerFocusNotification(const NSNotification&) {}
void AppDelegate::observeValueForKeyPath(const QString&, const QVariant&) {}
