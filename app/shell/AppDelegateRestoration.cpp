#include "app/shell/AppDelegate.h"

// Window restoration and autosave come with their own change; until then the launch reopens
// nothing and saves nothing.
void AppDelegate::removeStaleDocuments() {}
void AppDelegate::reopenDocuments() {}
void AppDelegate::saveOpenDocuments(NSObject*) {}
void AppDelegate::windowWillClose(const NSNotification&) {}
void AppDelegate::willBecomeInactive(const NSNotification&) {}
