#include "LumoraExtension/panels/AdjustmentUIController.h"

// The clipping key's display (its modifier poll and the edit controller's settings) comes
// with the adjustment menu; until then a slider's request shows nothing.
void AdjustmentUIController::_updateHotPixels(int type) { Q_UNUSED(type); }
