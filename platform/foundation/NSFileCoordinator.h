#pragma once

#include "platform/foundation/NSError.h"

#include <QUrl>
#include <functional>
#include <memory>

class NSOperationQueue;

/// An object that presents a file (and, for sidecars, the file it belongs to). Presenters are
/// registered while they work with the file.
class NSFilePresenter {
public:
    virtual ~NSFilePresenter() = default;
    virtual QUrl presentedItemURL() const = 0;
    virtual QUrl primaryPresentedItemURL() const { return QUrl(); }
    virtual NSOperationQueue* presentedItemOperationQueue() const { return nullptr; }
};

enum NSFileCoordinatorReadingOptions : unsigned { NSFileCoordinatorReadingWithoutChanges = 1 << 0 };
enum NSFileCoordinatorWritingOptions : unsigned { NSFileCoordinatorWritingForReplacing = 1 << 3 };

/// Serialises readers and writers of one path within the process and hands the accessor the
/// URL to use. There is no sandbox here, so coordination never refuses a path the process
/// may open; an empty or non-file URL is refused with an error.
class NSFileCoordinator {
public:
    explicit NSFileCoordinator(NSFilePresenter* presenter = nullptr) : m_presenter(presenter) {}

    static void addFilePresenter(NSFilePresenter* presenter);
    static void removeFilePresenter(NSFilePresenter* presenter);
    static bool isFilePresenterRegistered(const NSFilePresenter* presenter);

    bool coordinateReadingItemAtURL(const QUrl& url, unsigned options, NSError* error,
                                    const std::function<void(const QUrl&)>& accessor);
    bool coordinateWritingItemAtURL(const QUrl& url, unsigned options, NSError* error,
                                    const std::function<void(const QUrl&)>& accessor);

private:
    NSFilePresenter* m_presenter = nullptr;
};
