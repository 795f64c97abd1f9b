#include "LumoraExtension/model/EditDocumentManager.h"

#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/model/PHEditDocument.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PHAsset.h"

namespace {
// The interface's notification names; the model does not include the interface stand-in.
const QString kWindowWillClose = QStringLiteral("NSWindowWillCloseNotification");
const QString kApplicationWillTerminate = QStringLiteral("NSApplicationWillTerminateNotification");
} // namespace

EditDocumentManager& EditDocumentManager::sharedManager()
{
    static EditDocumentManager* manager = new EditDocumentManager();
    return *manager;
}

EditDocumentManager::EditDocumentManager()
    : m_managerQueue(dispatch_queue_create(QStringLiteral("Edit Document Manager")))
{
    m_editDocumentAdjustmentCheckedDict.reserve(1000);
    auto& center = NSNotificationCenter::defaultCenter();
    m_windowObserver = center.addObserverForName(kWindowWillClose, nullptr, nullptr,
                                                 [this](const NSNotification&) { windowWillClose(); });
    m_terminateObserver = center.addObserverForName(kApplicationWillTerminate, nullptr, nullptr,
                                                    [this](const NSNotification&) { appplicationWillTerminate(); });
}

EditDocumentManager::~EditDocumentManager()
{
    auto& center = NSNotificationCenter::defaultCenter();
    center.removeObserver(m_windowObserver);
    center.removeObserver(m_terminateObserver);
}

std::shared_ptr<EditDocument> EditDocumentManager::editDocumentForAsset(const std::shared_ptr<PHAsset>& asset,
                                                                        bool openForImageEditing, bool alertIfIncompatible,
                                                                        bool* refusalAlerted)
{
    if (refusalAlerted)
        *refusalAlerted = false;
    if (!asset)
        return nullptr;
    const auto services = LibraryServices::shared();
    if (!services->isURLAsset(asset)) {
        auto document = std::make_shared<PHEditDocument>();
        document->openWithAsset(asset);
        return document;
    }
    const QString identifier = asset->localIdentifier();
    auto document = std::make_shared<EditDocument>();
    const bool read = document->openWithAsset(asset);
    if (openForImageEditing) {
        if (!document->openImageFileWithAsset(asset, alertIfIncompatible)) {
            if (refusalAlerted)
                *refusalAlerted = document->refusalWasAlerted();
            return nullptr;
        }
    } else if (!read) {
        return nullptr;
    }
    const bool checkAdjusted = read && enterChecked(identifier);
    services->storeSignatureForAsset(asset, checkAdjusted, document,
                                     openForImageEditing ? document->imageFileCanBeOpened() : false);
    return document;
}

bool EditDocumentManager::enterChecked(const QString& identifier)
{
    bool entered = false;
    dispatch_sync(m_managerQueue, [&] {
        if (!m_editDocumentAdjustmentCheckedDict.contains(identifier)) {
            m_editDocumentAdjustmentCheckedDict.insert(identifier, true);
            entered = true;
        }
    });
    return entered;
}

bool EditDocumentManager::adjustmentWasChecked(const QString& identifier) const
{
    bool checked = false;
    dispatch_sync(m_managerQueue, [&] { checked = m_editDocumentAdjustmentCheckedDict.contains(identifier); });
    return checked;
}

QString EditDocumentManager::description() const
{
    QString text;
    dispatch_sync(m_managerQueue, [&] {
        text = QStringLiteral("EditDocumentManager <%1>: 0 items = {}")
                   .arg(QString::asprintf("%p", static_cast<const void*>(this)));
    });
    return text;
}
