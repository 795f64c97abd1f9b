#pragma once

#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/render/RenderRegistration.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <functional>

namespace lumora::bench {

/// The entry of the document benchmarks: a scratch $LUMORA_HOME unless one is set, the render
/// classes and the library's services installed, then `setUp` and the benchmarks.
inline int runDocumentBenchmarks(int argc, char** argv, const std::function<void()>& setUp = {})
{
    QTemporaryDir home;
    if (qEnvironmentVariableIsEmpty("LUMORA_HOME"))
        qputenv("LUMORA_HOME", home.path().toUtf8());
    QCoreApplication application(argc, argv);
    ensureRenderClassesRegistered();
    FileLibraryServices::install();
    if (setUp)
        setUp();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace lumora::bench
