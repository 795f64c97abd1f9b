/*
 * Moves a dictionary between memory and a sidecar property list under file coordination. Each try
 * registers the object as a file presenter and runs its file access inside a coordinator callback.
 * The registration outlasts the try and ends in doneWithWriter.
 */
#include "LumoraExtension/model/SandboxFileWriter.h"

#include "platform/dispatch/NSOperationQueue.h"
#include "platform/foundation/PropertyList.h"

#include <QFileInfo>

SandboxFileWriter::SandboxFileWriter(const QString& fullOriginalFilePath, const QString& sidecarPath)
    : m_fullOriginalFilePath(fullOriginalFilePath), m_sidecarPath(sidecarPath)
{
}

SandboxFileWriter::~SandboxFileWriter()
{
    // Covers callers that never called doneWithWriter, so that no registration outlives the
    // object.
    doneWithWriter();
}

QUrl SandboxFileWriter::presentedItemURL() const
{
    if (!m_sidecarPath.isEmpty())
        return QUrl::fromLocalFile(m_sidecarPath);
    const QFileInfo info(m_fullOriginalFilePath);
    // The extra 1 removes the dot: "/a/img.dng" loses four characters and becomes "/a/img.lumora".
    // A name without a suffix is kept whole.
    const QString base = info.suffix().isEmpty() ? m_fullOriginalFilePath
                                                 : m_fullOriginalFilePath.chopped(info.suffix().size() + 1);
    return QUrl::fromLocalFile(base + QStringLiteral(".lumora"));
}

QUrl SandboxFileWriter::primaryPresentedItemURL() const
{
    return QUrl::fromLocalFile(m_fullOriginalFilePath);
}

NSOperationQueue* SandboxFileWriter::presentedItemOperationQueue() const
{
    return NSOperationQueue::mainQueue();
}

bool SandboxFileWriter::tryWritingDictionary(const QVariantMap& dictionary, QString* outputFilePath)
{
    NSFileCoordinator::addFilePresenter(this);
    NSFileCoordinator coordinator(this);
    const QUrl item = presentedItemURL();
    if (outputFilePath)
        *outputFilePath = item.toLocalFile();
    bool written = false;
    NSError error;
    // The callback captures locals by reference and uses the URL it is handed, not item. If it
    // never runs, written stays false.
    const bool coordinated = coordinator.coordinateWritingItemAtURL(
        item, NSFileCoordinatorWritingForReplacing, &error, [&](const QUrl& url) {
            written = writePropertyListToFile(dictionary, url.toLocalFile(), NSPropertyListXMLFormat_v1_0);
        });
    return coordinated && written;
}

bool SandboxFileWriter::tryReadingUsingCoordinatorWithOutputDictionary(std::optional<QVariantMap>* dictionary)
{
    NSFileCoordinator::addFilePresenter(this);
    NSFileCoordinator coordinator(this);
    std::optional<QVariantMap> read;
    NSError error;
    coordinator.coordinateReadingItemAtURL(presentedItemURL(), NSFileCoordinatorReadingWithoutChanges, &error,
                                           [&](const QUrl& url) {
                                               const QVariant plist = propertyListFromFile(url.toLocalFile());
                                               // A property list whose root is not a dictionary
                                               // counts as nothing read.
                                               if (plist.typeId() == QMetaType::QVariantMap)
                                                   read = plist.toMap();
                                           });
    // Assigned on failure too, which clears whatever the caller's optional held.
    if (dictionary)
        *dictionary = read;
    return read.has_value();
}

void SandboxFileWriter::doneWithWriter()
{
    NSFileCoordinator::removeFilePresenter(this);
}
