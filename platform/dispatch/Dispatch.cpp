#include "platform/dispatch/Dispatch.h"
