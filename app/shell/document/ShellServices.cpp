#include "app/shell/document/ShellServices.h"

namespace {
ShellServices* gInstalled = nullptr;
}

ShellServices* ShellServices::installed() { return gInstalled; }
void ShellServices::install(ShellServices* services) { gInstalled = services; }
