/*
 * Defines the process-wide flag, set before any launch code runs.
 */
#include "LumoraExtension/foundation/RunningInExtension.h"

bool gRunningInExtension = true;
