#pragma once

/// What an interface-file loader calls once every object of the file exists and every
/// outlet, target and action is connected. Responders, menus and constraints take it.
class NSNibAwakening {
public:
    virtual ~NSNibAwakening() = default;
    virtual void awakeFromNib() {}
};
