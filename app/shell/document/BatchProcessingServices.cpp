#include "app/shell/document/BatchProcessingServices.h"

#include "LumoraExtension/export/ExportSupport.h"

namespace {
BatchProcessingServices* gInstalled = nullptr;
}

BatchProcessingServices* BatchProcessingServices::installed() { return gInstalled; }
void BatchProcessingServices::install(BatchProcessingServices* services) { gInstalled = services; }

QString BatchProcessingServices::extensionForFormat(long format) const { return ExportSupport::extensionForFormat(format); }
int BatchProcessingServices::depthForExport(long format) const { return ExportSupport::depthForExport(format); }
CGColorSpaceRef BatchProcessingServices::profileForExport(long profile) const { return ExportSupport::profileForExport(profile); }
