// Painting a layer tree the size of a busy window: 1,000 layers of every kind into 1920×1080.
#include "platform/display/CAAnimation.h"
#include "platform/display/CALayer.h"
#include "platform/display/CAShapeLayer.h"

#include "platform/graphics/CGImage.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

namespace {

// Parts can be left out to see what each costs: 1 corners, 2 borders, 4 badges.
CALayerPtr makeTree(int count, int without = 0)
{
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    CALayerPtr root = CALayer::layer();
    root->setFrame({{0, 0}, {1920, 1080}});
    root->setBackgroundColor(QColor(40, 40, 40));
    QImage thumbnail(120, 80, QImage::Format_ARGB32_Premultiplied);
    thumbnail.fill(QColor(200, 120, 60));
    const CGImageRef contents = CGImageCreateWithQImage(thumbnail);
    const CGPathRef dot = CGPathCreateWithEllipseInRect({{2, 2}, {12, 12}}, nullptr);
    // Forty columns of cells, each a thumbnail-like layer with a badge, as a grid shows them.
    for (int i = 0; i < count; i += 2) {
        const double x = (i / 2 % 40) * 48.0, y = (i / 2 / 40) * 54.0;
        CALayerPtr cell = CALayer::layer();
        cell->setFrame({{x, y}, {44, 50}});
        cell->setContents(contents);
        cell->setContentsGravity(kCAGravityResizeAspect);
        cell->setCornerRadius(without & 1 ? 0 : 4);
        cell->setBorderWidth(without & 2 ? 0 : 1);
        cell->setBorderColor(QColor(255, 255, 255));
        cell->setMasksToBounds(true);
        CAShapeLayerPtr badge = CAShapeLayer::layer();
        badge->setFrame({{26, 32}, {16, 16}});
        badge->setPath(dot);
        badge->setFillColor(QColor(255, 60, 60));
        badge->setStrokeColor(QColor(255, 255, 255));
        if (!(without & 4))
            cell->addSublayer(badge);
        root->addSublayer(cell);
    }
    CATransaction::commit();
    return root;
}

void BM_PaintThousandLayers(benchmark::State& state)
{
    CALayerPtr root = makeTree(1000, int(state.range(0)));
    QImage target(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    {
        // The first paint converts and scales every bitmap once; frames after it are measured.
        QPainter painter(&target);
        root->renderInPainter(painter, QTransform(1, 0, 0, -1, 0, 1080));
    }
    for (auto _ : state) {
        QPainter painter(&target);
        root->renderInPainter(painter, QTransform(1, 0, 0, -1, 0, 1080));
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["layers"] = 1001;
}
BENCHMARK(BM_PaintThousandLayers)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(7)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
