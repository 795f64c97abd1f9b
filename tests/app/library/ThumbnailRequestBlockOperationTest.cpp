#include "app/library/ThumbnailRequestBlockOperation.h"

#include <gtest/gtest.h>

#include <atomic>

// What the grid relies on: a queued request can be found by its asset and its grid position,
// and one cancelled before it starts never runs its block.
TEST(ThumbnailRequestBlockOperation, QueuedRequestsCarryTheirIdentity)
{
    NSOperationQueue queue(QStringLiteral("Thumbnail Loading Queue"));
    queue.setMaxConcurrentOperationCount(1);
    queue.setSuspended(true);
    std::atomic<int> ran{0};
    for (long item = 0; item < 3; ++item) {
        auto operation = ThumbnailRequestBlockOperation::operationWithBlock([&] { ++ran; });
        operation->setAssetIdentifier(QStringLiteral("asset-%1").arg(item));
        operation->setIndexPath(NSIndexPath::indexPathForItem(item, 0));
        queue.addOperation(operation);
    }
    int beyondCount = 0;
    for (const NSOperationPtr& queued : queue.operations()) {
        const auto* request = dynamic_cast<ThumbnailRequestBlockOperation*>(queued.get());
        ASSERT_TRUE(request);
        EXPECT_EQ(request->assetIdentifier(), QStringLiteral("asset-%1").arg(request->indexPath().item));
        if (request->indexPath().item >= 2) {
            queued->cancel();
            ++beyondCount;
        }
    }
    EXPECT_EQ(beyondCount, 1);
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran, 2);
}
