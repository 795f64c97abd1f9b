#pragma once

#include <QString>
#include <optional>

class NSControl;

/// What a control's field editor holds while it edits the control, else nothing. The text
/// field answers it; a cell asks it, so that a control's values read during editing are the
/// text typed so far (a panel confirmed without leaving its field gets what was typed).
using NSCellEditedTextQuery = std::optional<QString> (*)(const NSControl* control);
void NSCellSetEditedTextQuery(NSCellEditedTextQuery query);
