#include "app/shell/document/BatchProcessingServices.h"

namespace {
BatchProcessingServices* gInstalled = nullptr;
}

BatchProcessingServices* BatchProcessingServices::installed() { return gInstalled; }
void BatchProcessingServices::install(BatchProcessingServices* services) { gInstalled = services; }
