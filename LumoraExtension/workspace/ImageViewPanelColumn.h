#pragma once

#include <memory>

class EditModel;

/// What the image view asks of the panel column of its editor. The column sets itself on
/// the view and clears itself before it goes away.
class ImageViewPanelColumn {
public:
    virtual ~ImageViewPanelColumn() = default;

    /// The object that "Cancel Edits Notification" carries: the column itself.
    virtual const void* notificationObject() const = 0;
    /// The edit model the column edits.
    virtual std::shared_ptr<EditModel> editModel() const = 0;
    /// Whether `object` (a notification's sender) is this column's crop panel.
    virtual bool isCropPanel(const void* object) const = 0;
};
