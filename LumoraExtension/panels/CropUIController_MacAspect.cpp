// The crop panel's aspect ratios: the popup's entries, the ratio fields and the swap.
#include "LumoraExtension/panels/CropUIController_Mac.h"

#include "LumoraExtension/foundation/Geometry.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSTextField.h"

#include <cmath>

namespace {

// Translates between the tags of the aspect ratio popup and crop ratios in both directions, and
// applies a ratio that was picked, typed or turned. Picking an entry, typing in the ratio fields
// and swapping the direction lead to _changeCropAndAspect, which registers undo, stores the ratio
// and direction state, rebuilds the menu and then hands the rectangle on. The menu depends on the
// photo: when its shape is a standard ratio, that entry is folded into the first one, and
// m_removedAspectRatioTag remembers which, so that later lookups land on tag 0. While the crop
// tool runs, no undo step is registered here.
const QString kChangeAspectRatio = QStringLiteral("Change Crop Aspect Ratio");

// One popup entry. The ratio is held in landscape form and turned by the code that reads it; {0,
// 0} marks an entry without a fixed ratio.
struct Entry {
    long tag;
    const char* landscape;
    const char* portrait;
    CGSize ratio;
};
// In menu order; the tags are not (7:5 came later and kept the next free tag).
const Entry kEntries[] = {{0, "Original", "Original", {0, 0}},    {1, "3 x 2", "2 x 3", {3, 2}},
                          {2, "4 x 3", "3 x 4", {4, 3}},          {3, "5 x 4", "4 x 5", {5, 4}},
                          {8, "7 x 5", "5 x 7", {7, 5}},          {4, "16 x 9", "9 x 16", {16, 9}},
                          {5, "Square", "Square", {1, 1}},        {6, "Don't Constrain", "Don't Constrain", {0, 0}},
                          {7, "Custom", "Custom", {0, 0}}};

bool sameRatio(CGSize a, double w, double h) { return a.width == w && a.height == h; }
bool eitherWay(CGSize a, double w, double h) { return sameRatio(a, w, h) || sameRatio(a, h, w); }

/// The standard entry showing ratio `o` in either orientation; -1 for none.
long standardTagFor(CGSize o)
{
    // Tags 0, 6 and 7 are skipped because their ratio is {0, 0}, which an empty `o` would
    // otherwise match. For example, {4, 5} returns 3 through the 5 x 4 entry.
    for (const Entry& e : kEntries)
        if (e.tag >= 1 && e.tag <= 8 && e.tag != 6 && e.tag != 7 && eitherWay(o, e.ratio.width, e.ratio.height))
            return e.tag;
    return -1;
}

} // namespace

CGSize CropUIController_Mac::_aspectRatioFromTag(long tag, bool rotated) const
{
    const CGRect e = _rotateImageExtent();
    const auto crop = cropAdjustment();
    const bool portraitPhoto = e.size.height > e.size.width;
    CGSize q{0, 0};
    switch (tag) {
    case 0:
        q = _nearestAspectRatio(e.size);
        // {0, 0} means that no standard ratio is near enough, so the photo's own whole-pixel size
        // is reduced instead.
        if (q.width == 0 && q.height == 0)
            q = reduceFraction(long(std::trunc(e.size.width)), long(std::trunc(e.size.height)));
        break;
    case 1: case 2: case 3: case 4: case 5: case 8:
        for (const Entry& entry : kEntries)
            if (entry.tag == tag)
                q = entry.ratio;
        // A portrait photo or `rotated` turns the ratio once, not twice when both hold. With tag
        // 2, a landscape photo gives {4, 3} and a portrait one {3, 4}.
        if (rotated || portraitPhoto)
            q = swapSize(q);
        break;
    case 6:
        q = {0, 0};
        break;
    // Reached by Custom and by the -1 of an empty selection: the crop keeps the ratio it has.
    default:
        q = crop ? crop->aspectRatio() : CGSize{0, 0};
        break;
    }
    // The direction flag comes last, on top of the photo's orientation, so tag 2 on a portrait
    // photo with the flag set is {4, 3} again. Callers that want the plain ratio must lower the
    // flag first.
    return m_swapAspectRatioDirection ? swapSize(q) : q;
}

long CropUIController_Mac::_tagForAspectRatio(CGSize ratio) const
{
    const auto crop = cropAdjustment();
    // The order of the early returns matters: a custom crop stays Custom even if its numbers equal
    // a standard ratio, and an unconstrained crop is reported as 6 whatever ratio it still stores.
    if (m_customCrop)
        return 7;
    if (crop && !crop->constrainCrop())
        return 6;
    const double w = ratio.width, h = ratio.height;
    if (w == 0 || h == 0)
        return 0;
    const auto renderer = m_imageView ? m_imageView->renderer() : nullptr;
    const CGSize reported = renderer ? renderer->imageExtent().size : CGSizeZero;
    // Compares quotients, so {3, 2} matches a 6000 x 4000 photo. This is a first guess: the tests
    // below overwrite it when the terms are exactly those of a standard entry.
    long t = reported.height > 0 && std::abs(reported.width / reported.height - w / h) < 0.01 ? 0 : -1;
    // The terms must already be reduced: {6, 4} does not match here, though its quotient is the
    // same.
    if (eitherWay(ratio, 2, 3))
        t = 1;
    if (eitherWay(ratio, 4, 3))
        t = 2;
    if (sameRatio(ratio, 16, 9))
        t = 4;
    if (eitherWay(ratio, 4, 5))
        t = 3;
    if (eitherWay(ratio, 5, 7))
        t = 8;
    if (sameRatio(ratio, 9, 16))
        t = 4;
    if (w == h)
        t = 5;
    // The entry folded into the first one is no longer in the menu, so its tag is reported as 0,
    // the entry that now stands for it.
    return t == m_removedAspectRatioTag ? 0 : t;
}

void CropUIController_Mac::_setAspectRatioPopupWithAspectRatio(CGSize ratio)
{
    // Moves the selection without rebuilding the menu, so setPopupMenu has to have filled the
    // popup for the current photo beforehand.
    if (!m_aspectRatioNSPopup)
        return;
    // A ratio no entry stands for (a reopened custom one) selects nothing; the fields show it.
    if (!m_aspectRatioNSPopup->selectItemWithTag(_tagForAspectRatio(ratio)))
        m_aspectRatioNSPopup->selectItem(nullptr);
}

void CropUIController_Mac::_setAspectRatioTextFields(CGSize ratio)
{
    const auto crop = cropAdjustment();
    const bool constrained = crop && crop->constrainCrop();
    const std::pair<QPointer<NSTextField>, double> fields[2] = {{m_aspectRatioWidth, ratio.width},
                                                                {m_aspectRatioHeight, ratio.height}};
    for (const auto& [field, term] : fields) {
        if (!field)
            continue;
        // An unconstrained crop or a zero term empties the field. The finite test comes before the
        // cast because converting an infinite value to long is undefined.
        if (term != 0 && constrained && std::isfinite(term))
            field->setStringValue(QString::asprintf("%ld", long(std::trunc(term))));
        else
            field->setStringValue(QString());
    }
    // An empty field reads as 0, so clearing either one above ends with both showing the photo's
    // own ratio.
    if ((m_aspectRatioWidth && m_aspectRatioWidth->integerValue() == 0)
        || (m_aspectRatioHeight && m_aspectRatioHeight->integerValue() == 0))
        _updateCustomCropAspect();
}

void CropUIController_Mac::_updateCustomCropAspect()
{
    const auto renderer = m_imageView ? m_imageView->renderer() : nullptr;
    const CGSize size = renderer ? renderer->imageExtent().size : CGSizeZero;
    const long w = long(std::trunc(size.width)), h = long(std::trunc(size.height));
    // Both terms are divided by the common factor: 6000 x 4000 has 2000 and shows 3 and 2. A zero
    // factor cannot divide, so the fields then keep their text.
    const long g = gcf(w, h);
    if (g == 0)
        return;
    if (m_aspectRatioWidth)
        m_aspectRatioWidth->setStringValue(QString::asprintf("%ld", w / g));
    if (m_aspectRatioHeight)
        m_aspectRatioHeight->setStringValue(QString::asprintf("%ld", h / g));
}

void CropUIController_Mac::setPopupMenu()
{
    if (!m_aspectRatioNSPopup)
        return;
    // Read before removeAllItems, which would lose the selection; it is restored by tag at the
    // end.
    const long selected = m_aspectRatioNSPopup->selectedTag();
    const CGRect e = _rotateImageExtent();
    const auto crop = cropAdjustment();
    const bool taller = e.size.height > e.size.width;
    // Titles are portrait for a tall photo unless the direction is swapped, and for a wide or
    // square photo when the crop is constrained to a tall ratio. A landscape photo with a {2, 3}
    // constraint therefore lists "2 x 3".
    const bool portraitConstraint = crop && crop->constrainCrop() && crop->aspectRatio().height > crop->aspectRatio().width;
    const bool portrait = (taller && !m_swapAspectRatioDirection) || (!taller && portraitConstraint);

    const CGSize n = _nearestAspectRatio(e.size);
    const bool standard = !(n.width == 0 && n.height == 0);
    QString firstTitle;
    CGSize o{0, 0};
    if (standard) {
        // The localized string is itself the format, so its translations must take two long
        // values, width first.
        firstTitle = QString::asprintf(localizedString(QStringLiteral("Original with format")).toUtf8().constData(),
                                       long(n.width), long(n.height));
        o = n;
    } else {
        const long g = gcf(long(std::trunc(e.size.width)), long(std::trunc(e.size.height)));
        if (g != 0)
            o = {std::trunc(e.size.width) / g, std::trunc(e.size.height) / g};
        firstTitle = localizedString(QStringLiteral("Original"));
    }

    QList<std::shared_ptr<NSMenuItem>> items;
    for (const Entry& entry : kEntries) {
        const QString title = entry.tag == 0 ? firstTitle
                                             : localizedString(QLatin1String(portrait ? entry.portrait : entry.landscape));
        items << AdjustmentUIController::menuItemWithTitle(title, false, entry.tag, true, 0);
    }
    // The first entry already names this ratio, so the separate one would be a duplicate. For a
    // {3, 2} photo tag 1 is dropped and remembered for _tagForAspectRatio.
    if (standard) {
        const long removed = standardTagFor(o);
        m_removedAspectRatioTag = removed;
        if (removed >= 0)
            items.removeIf([removed](const std::shared_ptr<NSMenuItem>& item) { return item->tag() == removed; });
    }

    m_aspectRatioNSPopup->removeAllItems();
    for (const auto& item : items) {
        // The popup makes a new item from the title alone; without the copied tag, selecting by
        // tag could not find it.
        m_aspectRatioNSPopup->addItemWithTitle(item->title());
        if (NSMenuItem* added = m_aspectRatioNSPopup->lastItem()) {
            added->setTag(item->tag());
            added->setEnabled(item->isEnabled());
        }
    }
    // The earlier selection may be the entry just folded away; then nothing is selected.
    if (!m_aspectRatioNSPopup->selectItemWithTag(selected))
        m_aspectRatioNSPopup->selectItem(nullptr);
}

void CropUIController_Mac::enableAspectRatioFields()
{
    for (NSTextField* field : {m_aspectRatioWidth.data(), m_aspectRatioHeight.data()})
        if (field)
            field->setEnabled(m_customCrop);
}

void CropUIController_Mac::_changeCropAndAspect(CGRect rect, CGSize aspectRatio, bool constrain, bool applied,
                                                bool swapAspect, bool customCrop, const QString& commandName, bool undo)
{
    const auto crop = cropAdjustment();
    if (!crop)
        return;
    const auto column = adjustmentUIController();
    if (undo && column) {
        // The undo closure holds a strong reference, so the controller lives as long as the
        // closure does. When run, it calls this method with undo set, which records the state
        // being left and so provides redo.
        const auto self = std::static_pointer_cast<CropUIController_Mac>(shared_from_this());
        const CGRect oldRect = crop->cropRect();
        const CGSize oldRatio = crop->aspectRatio();
        const bool oldConstrain = crop->constrainCrop(), oldApplied = crop->applied();
        const bool oldSwap = m_swapAspectRatioDirection, oldCustom = m_customCrop;
        column->_registerUndoAction(commandName, this,
                                    [self, oldRect, oldRatio, oldConstrain, oldApplied, oldSwap, oldCustom, commandName] {
                                        self->_changeCropAndAspect(oldRect, oldRatio, oldConstrain, oldApplied, oldSwap,
                                                                   oldCustom, commandName, true);
                                    });
    }
    // The flags, ratio and constraint are stored before setPopupMenu because it reads them to
    // choose its titles. The undo values above must be captured before this point.
    m_swapAspectRatioDirection = swapAspect;
    m_customCrop = customCrop;
    crop->setAspectRatio(aspectRatio);
    crop->setConstrainCrop(constrain);
    setPopupMenu();
    _changeCropRect(rect, aspectRatio, constrain, applied, commandName, 0, false, true);
    enableAspectRatioFields();
}

void CropUIController_Mac::aspectRatioPopupChanged()
{
    const auto crop = cropAdjustment();
    if (!m_aspectRatioNSPopup || !crop)
        return;
    const long tag = m_aspectRatioNSPopup->selectedTag();
    if (tag == 7) {
        // Nothing is constrained until a ratio is typed.
        m_customCrop = true;
        enableAspectRatioFields();
        // The photo's ratio is a starting value in the fields; the crop itself is untouched until
        // aspectRatioChanged runs.
        _updateCustomCropAspect();
        return;
    }
    const bool constrain = tag != 6;
    const CGSize q = _aspectRatioFromTag(tag, false);
    // A crop without a valid rectangle starts from the whole photo.
    const CGRect r = crop->validCropRect() ? crop->cropRect() : _rotateImageExtent();
    // Inside the crop tool a ratio belongs to the tool's one step, or is cancelled with it.
    if (m_cropToolState == 1)
        m_cropChanged = true;
    _changeCropAndAspect(truncateRect(r), q, constrain, true, m_swapAspectRatioDirection, false, kChangeAspectRatio,
                         m_cropToolState != 1);
}

double CropUIController_Mac::fieldRatio() const
{
    if (!m_aspectRatioWidth || !m_aspectRatioHeight)
        return 0;
    const double w = double(m_aspectRatioWidth->integerValue());
    const double h = double(m_aspectRatioHeight->integerValue());
    // 3/0 is infinite and 0/0 is not a number; both become 0, which _offsetCropForDrag takes as no
    // constraint.
    const double r = w / h;
    return std::isfinite(r) && r > 0 ? r : 0;
}

void CropUIController_Mac::aspectRatioChanged()
{
    const auto crop = cropAdjustment();
    if (!crop || !m_aspectRatioWidth || !m_aspectRatioHeight)
        return;
    const double w = double(m_aspectRatioWidth->integerValue());
    const double h = double(m_aspectRatioHeight->integerValue());
    // Leaving a field without altering the ratio must not add an undo step.
    if (sameRatio(crop->aspectRatio(), w, h))
        return;
    CGSize q{w, h};
    // A zero or negative term means no usable ratio: the photo's own stands in, unswapped.
    if (!(w > 0 && h > 0)) {
        const bool taller = m_cropHeight && m_cropWidth && m_cropHeight->integerValue() > m_cropWidth->integerValue();
        // _aspectRatioFromTag would apply the direction flag, so it is lowered for the call. It is
        // put back at once because _changeCropAndAspect records it as the old value for undo.
        const bool swapped = m_swapAspectRatioDirection;
        m_swapAspectRatioDirection = false;
        q = _aspectRatioFromTag(0, taller);
        m_swapAspectRatioDirection = swapped;
    }
    if (m_cropToolState == 1)
        m_cropChanged = true;
    // The terms count as typed, so the direction flag is passed as false; otherwise a later popup
    // choice would still be turned.
    _changeCropAndAspect(truncateRect(crop->cropRect()), q, true, true, false, m_customCrop, kChangeAspectRatio,
                         m_cropToolState != 1);
}

void CropUIController_Mac::cropAspectDirectionChanged()
{
    const auto crop = cropAdjustment();
    if (!crop || !m_aspectRatioWidth || !m_aspectRatioHeight)
        return;
    const long tag = m_aspectRatioNSPopup ? m_aspectRatioNSPopup->selectedTag() : -1;
    // A custom ratio is turned by exchanging its terms alone; for other entries the flag has to
    // follow, since _aspectRatioFromTag derives their ratio from it.
    const bool swap = tag == 7 ? false : !m_swapAspectRatioDirection;
    // Both values are read before either field is overwritten.
    const long w = m_aspectRatioWidth->integerValue(), h = m_aspectRatioHeight->integerValue();
    m_aspectRatioWidth->setStringValue(QString::asprintf("%ld", h));
    m_aspectRatioHeight->setStringValue(QString::asprintf("%ld", w));
    const CGRect old = crop->cropRect();
    const CGPoint centre = centerOfRect(old);
    // Turns the crop about its centre: origin (100, 100) with size 300 x 200 has its centre at
    // (250, 200) and becomes origin (150, 50) with size 200 x 300.
    const CGRect turned = CGRectMake(centre.x - old.size.height / 2, centre.y - old.size.width / 2, old.size.height,
                                     old.size.width);
    const CGSize q{double(h), double(w)};
    if (m_cropToolState == 1)
        m_cropChanged = true;
    _changeCropAndAspect(truncateRect(turned), q, crop->constrainCrop(), true, swap, m_customCrop, kChangeAspectRatio,
                         m_cropToolState != 1);
}
