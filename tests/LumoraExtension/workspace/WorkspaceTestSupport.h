#pragma once

#include "platform/foundation/NSError.h"
#include "platform/graphics/CGGeometry.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class EditController;
class EditModel;
class PHAsset;

namespace lumora::workspace_test {

/// Holds the extension switch for one test and puts it back.
class ExtensionSwitch {
public:
    explicit ExtensionSwitch(bool on);
    ~ExtensionSwitch();
    ExtensionSwitch(const ExtensionSwitch&) = delete;
    ExtensionSwitch& operator=(const ExtensionSwitch&) = delete;

private:
    bool m_saved;
};

/// A 64 × 48 JPEG of a known gradient in the folder; its path, or empty when it cannot be written.
QString writePhoto(const QString& folder, const QString& name);

/// The writer's user defaults back at their registered values.
void resetWriterDefaults();
/// Starts the controller's edit of the file without an image view (the batch path).
void startEdit(EditController& controller, const QString& path);

struct WriteResult {
    QByteArray data;
    NSError error;
    bool success = false;
    bool done = false;
};
/// Writes the controller's edit (sRGB, 8 bits) and waits for the completion, pumping the main
/// queue. `exportingAfterCall` receives whether the writer counted as running right after
/// the call returned.
WriteResult writeAndWait(EditController& controller, const QUrl& url, const std::shared_ptr<PHAsset>& asset = nullptr,
                         bool overrideMetadata = false, qint64 dpi = 0, CGSize outputSize = CGSizeZero,
                         bool* exportingAfterCall = nullptr);
/// The model rendered for export at `size` (zero: full size, sides exchanged for a model
/// turned from its file) by a fresh export renderer, in sRGB.
QImage exportRender(const std::shared_ptr<EditModel>& model, CGSize size);
/// Pumps the main queue and Qt's events until `done` answers YES or `seconds` pass.
bool waitFor(const std::function<bool()>& done, double seconds = 60);

} // namespace lumora::workspace_test
