#pragma once

#include "platform/foundation/NSNotificationCenter.h"

class NSText;
class NSTextView;

/// The field editor of a text notification when it is the text view the name checks expect;
/// another kind is logged ("didn't get the right class type for the field editor -- got …").
NSTextView* presetNameFieldEditor(const NSNotification& notification);

/// Removes what a preset name may not hold from the editor's text (beeping when it did), the
/// insertion point kept after the text it followed. Answers whether the text changed.
bool filterPresetNameEditor(NSText* editor);
