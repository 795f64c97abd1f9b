// A drag of a thousand grid items: their pasteboard items written into Qt's form and read back.
#include "platform/appkit/NSPasteboard.h"

#include <QGuiApplication>
#include <QMimeData>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Times a full round trip: the same prepared items are written to a fresh pasteboard, turned into
// a QMimeData, and read back through a second pasteboard. The items are built once, outside the
// loop, so only the conversions count.
void BM_ThousandItemsWrittenAndRead(benchmark::State& state)
{
    QList<NSPasteboardItemPtr> items;
    for (int i = 0; i < 1000; ++i) {
        auto item = NSPasteboardItem::item();
        item->setStringForType(QStringLiteral("/Users/someone/Pictures/2024/Trip/IMG_%1.CR2").arg(i), "com.orvane.asset");
        // The fill byte wraps at 256, so items 0 and 256 carry equal data.
        item->setDataForType(QByteArray(180, char(i)), "com.orvane.index"); // a keyed archive's size
        items.append(item);
    }
    for (auto _ : state) {
        auto source = NSPasteboard::pasteboardWithUniqueName();
        source->writeObjects(items);
        // Owned here and declared before target, which is given the bare pointer, so it outlives
        // target.
        std::unique_ptr<QMimeData> mime(source->makeMimeData());
        auto target = NSPasteboard::pasteboardWithMimeData(mime.get());
        long total = 0;
        for (const NSPasteboardItemPtr& item : target->pasteboardItems())
            total += item->stringForType("com.orvane.asset").size() + item->dataForType("com.orvane.index").size();
        // Keeps the summed sizes, and with them the reads, from being optimised away.
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ThousandItemsWrittenAndRead)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
