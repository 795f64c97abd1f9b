#pragma once

#include "LumoraExtension/render/RendererBlockOperation.h"

/// The three histogram kinds, told apart by class: a newer waiting operation of exactly the
/// same class supersedes a running one.
class HistogramBlockOperation : public RendererBlockOperation {
public:
    QString className() const override { return QStringLiteral("HistogramBlockOperation"); }
};

class CurvesHistogramBlockOperation : public RendererBlockOperation {
public:
    QString className() const override { return QStringLiteral("CurvesHistogramBlockOperation"); }
};

class LevelsHistogramBlockOperation : public RendererBlockOperation {
public:
    QString className() const override { return QStringLiteral("LevelsHistogramBlockOperation"); }
};
