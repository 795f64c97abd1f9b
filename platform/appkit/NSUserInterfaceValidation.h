#pragma once

#include "platform/appkit/NSSelector.h"

/// What validators see of a menu item, toolbar item or control.
class NSValidatedUserInterfaceItem {
public:
    virtual ~NSValidatedUserInterfaceItem() = default;
    virtual SEL action() const = 0;
    virtual long tag() const = 0;
};

/// Control states (also menu item states).
using NSControlStateValue = long;
enum : NSControlStateValue {
    NSControlStateValueMixed = -1,
    NSControlStateValueOff = 0,
    NSControlStateValueOn = 1,
};
