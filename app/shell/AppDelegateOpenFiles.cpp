#include "app/shell/AppDelegate.h"

// Plug-in mode comes with its own change; until then a plug-in launch writes nothing.
void AppDelegate::writePluginLaunchSuccess() {}
