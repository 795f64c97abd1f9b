#pragma once

#include <functional>

/// Sounds the system beep through the installed function (by default the desktop's bell).
void NSBeep();
/// Replaces what NSBeep does (tests count beeps); an empty function goes back to the bell.
void setNSBeepFunction(std::function<void()> beep);
