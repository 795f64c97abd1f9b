#pragma once

#include "platform/appkit/NSSelector.h"

#include <QList>

class NSEvent;

/// The platform's standard key bindings: the commands ("moveUp:", "insertNewline:") a key
/// press stands for in text, in the order they are sent. Empty for keys that type text or
/// have no binding. Option-Up, for one, is "moveBackward:" then "moveToBeginningOfParagraph:".
QList<SEL> NSStandardKeyBindingCommands(const NSEvent& event);
