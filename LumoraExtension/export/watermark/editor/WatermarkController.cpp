/*
 * Keeps a set of controls, a shared model and a drawn preview in step while a watermark is edited.
 * awakeFromNib loads the model, fills the controls from it and then creates the generator;
 * updateWatermarkPreview does nothing until that exists. After that, a changed value follows one
 * path: the handler reads its sender, writes into the model and calls updateWatermarkPreview,
 * which redraws from the model through the generator. Font faces and outline choices share one
 * pop-up and are told apart by the sign of their tags. The model's saveChanges is called when the
 * preferences window stops being main or key.
 */
#include "LumoraExtension/export/watermark/editor/WatermarkController.h"

#include "LumoraExtension/export/watermark/WatermarkImageGenerator.h"
#include "LumoraExtension/export/watermark/WatermarkModel.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSColorPanel.h"
#include "platform/appkit/NSColorWell.h"
#include "platform/appkit/NSFontPanel.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSGestureRecognizer.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSSavePanel.h"
#include "platform/appkit/NSSlider.h"
#include "platform/appkit/NSWindow.h"
#include "platform/display/CAAnimation.h"
#include "platform/display/CALayer.h"
#include "platform/graphics/CGText.h"
#include "platform/imageio/CGImageSource.h"

#include <QFile>

#include <algorithm>
#include <cmath>

const QString WatermarkController::kFallbackFamily = QStringLiteral("Helvetica");

// Ties action names to methods, so a sender that holds only a name can reach its handler. The
// names must match the senders' spelling, colon included: awakeFromNib uses "clickOnPreview:" and
// colorButtonClicked uses "fontColorChanged:".
void WatermarkController::registerActions(NSActionTable& table)
{
    table.action(SEL("fontFamilyChanged:"), &WatermarkController::fontFamilyChanged);
    table.action(SEL("fontStyleChanged:"), &WatermarkController::fontStyleChanged);
    table.action(SEL("opacityChanged:"), &WatermarkController::opacityChanged);
    table.action(SEL("sizeChanged:"), &WatermarkController::sizeChanged);
    table.action(SEL("xInsetChanged:"), &WatermarkController::xInsetChanged);
    table.action(SEL("yInsetChanged:"), &WatermarkController::yInsetChanged);
    table.action(SEL("colorWellChanged:"), &WatermarkController::colorWellChanged);
    table.action(SEL("colorButtonClicked:"), &WatermarkController::colorButtonClicked);
    table.action(SEL("fontColorChanged:"), &WatermarkController::fontColorChanged);
    table.action(SEL("chooseImageClicked:"), &WatermarkController::chooseImageClicked);
    table.action(SEL("clickOnPreview:"), &WatermarkController::clickOnPreview);
}

WatermarkController::WatermarkController() = default;
WatermarkController::~WatermarkController() = default;

namespace {

// Fixed notation with two decimals, so 0.5 reads 0.50 and 12 reads 12.00.
QString fieldText(double value)
{
    return QString::number(value, 'f', 2);
}

} // namespace

// The model comes first because the later steps read it. The tab view and the text field get their
// delegate only after they have been filled, so filling them does not come back here as an edit.
// Outlets may be missing, and each is tested before use.
void WatermarkController::awakeFromNib()
{
    NSResponder::awakeFromNib();
    m_watermarkModel = WatermarkModel::watermarkModelFromData();
    if (previewView) {
        // The preview is drawn with layers, so it must have one before the first redraw;
        // updateWatermarkPreview gives up without it. Masking cuts off a mark that reaches past
        // the preview's edge.
        previewView->setWantsLayer(true);
        if (CALayerPtr layer = previewView->layer())
            layer->setMasksToBounds(true);
        auto click = std::make_shared<NSClickGestureRecognizer>(this, SEL("clickOnPreview:"));
        click->setEnabled(true);
        previewView->addGestureRecognizer(click);
    }
    if (textImageTabView)
        textImageTabView->selectTabViewItemAtIndex(m_watermarkModel->useImage() ? 1 : 0);
    // The two arrays run in parallel: the loop pairs controls[i] with values[i], so a change to
    // the order of one needs the same change in the other, and a new slider needs an entry in both
    // and a higher loop bound.
    const std::pair<NSSlider*, NSTextField*> controls[] = { { opacitySlider, opacityTextField },
        { sizeSlider, sizeTextField }, { xInsetSlider, xInsetTextField }, { yInsetSlider, yInsetTextField } };
    const double values[] = { m_watermarkModel->opacity(), m_watermarkModel->size(), m_watermarkModel->xInset(),
        m_watermarkModel->yInset() };
    for (int i = 0; i < 4; ++i) {
        if (controls[i].first)
            controls[i].first->setDoubleValue(values[i]);
        if (controls[i].second)
            controls[i].second->setStringValue(fieldText(values[i]));
    }
    if (watermarkTextField)
        watermarkTextField->setStringValue(m_watermarkModel->watermarkText());
    if (preferencesPanel) {
        const void* panel = static_cast<const void*>(preferencesPanel.data());
        // Passing the panel limits the observers to this one window. Both notifications lead to
        // the same handler, which may therefore run twice when the window loses both states and
        // must stay harmless to repeat. The callbacks capture this, so they must not outlive the
        // controller.
        for (const QString& name : { NSWindow::NSWindowDidResignMainNotification, NSWindow::NSWindowDidResignKeyNotification })
            m_observers << NSNotificationCenter::defaultCenter().addObserverForName(name, panel, nullptr,
                [this](const NSNotification& notification) { windowResignedMainNotification(notification); });
    }
    showImage();
    populateFontMenus();
    // The generator exists before the first redraw the font choice asks for.
    m_imageGenerator = WatermarkImageGenerator::initWithModel(m_watermarkModel);
    selectFontWithName(m_watermarkModel->watermarkTextFamilyName(), m_watermarkModel->watermarkTextFontName());
    if (textImageTabView) {
        textImageTabView->selectTabViewItemWithIdentifier(
            m_watermarkModel->useImage() ? QStringLiteral("image") : QStringLiteral("text"));
        textImageTabView->setDelegate(this);
    }
    if (colorWell && m_watermarkModel->watermarkTextColor())
        colorWell->setColor(m_watermarkModel->watermarkTextColor());
    if (watermarkTextField)
        watermarkTextField->setDelegate(this);
    updateOutlineChoices();
}

// Shows the picture the model names, or clears the view when the model names none.
void WatermarkController::showImage()
{
    if (!watermarkImageView)
        return;
    const QUrl url = m_watermarkModel->watermarkImageURL();
    watermarkImageView->setImage(url.isEmpty() ? nullptr : NSImage::imageWithContentsOfFile(url.toLocalFile()));
}

void WatermarkController::populateFontMenus()
{
    // Loaded before the pop-up is tested, because selectFontWithName looks for its substitute
    // family in this list.
    m_fontFamilies = NSFontManager::sharedFontManager().availableFontFamilies();
    if (!fontPopup)
        return;
    fontPopup->removeAllItems();
    fontPopup->addItemsWithTitles(m_fontFamilies);
}

QString WatermarkController::defaultFontStyleForFontName(const QString& familyName) const
{
    const QList<NSFontMember> members = NSFontManager::sharedFontManager().availableMembersOfFontFamily(familyName);
    return members.isEmpty() ? QString() : members.first().fontName;
}

// Selects a family and a face, then writes what was really chosen back into the model. A family
// absent from the menu is thus replaced in the model too, not just on screen, and the next save
// keeps the substitute.
void WatermarkController::selectFontWithName(const QString& familyName, const QString& fontName)
{
    QString family = familyName;
    QString font = fontName;
    if (family.isEmpty() || !fontPopup || fontPopup->indexOfItemWithTitle(family) < 0) {
        // "Helvetica" itself may not be installed: take the family it resolves to, and when
        // even that is missing from the menu, the menu's first family.
        family = CGTextResolveFontFamily(kFallbackFamily, kFallbackFamily);
        if (!m_fontFamilies.contains(family))
            family = m_fontFamilies.value(0);
        // The requested face belongs to the family that was just given up, so the substitute's
        // first face takes its place.
        font = defaultFontStyleForFontName(family);
    }
    if (fontPopup)
        fontPopup->selectItemWithTitle(family);
    setupStyleMenuWithFontName(family, font);
    m_watermarkModel->setWatermarkTextFontName(font);
    m_watermarkModel->setWatermarkTextFamilyName(family);
    updateWatermarkPreview();
}

// Rebuilds the face rows for a family and leaves the outline rows alone. Faces carry tag 0; the
// outline rows have negative tags and survive the clearing loop.
void WatermarkController::setupStyleMenuWithFontName(const QString& familyName, const QString& fontName)
{
    if (!stylePopup)
        return;
    // Counts down because removing a row shifts the rows after it; counting up would skip the
    // neighbour of each removed row.
    for (long i = stylePopup->numberOfItems() - 1; i >= 0; --i) {
        if (stylePopup->itemAtIndex(i)->tag() >= 0)
            stylePopup->removeItemAtIndex(i);
    }
    const QList<NSFontMember> members = NSFontManager::sharedFontManager().availableMembersOfFontFamily(familyName);
    long selected = -1;
    for (int i = 0; i < members.size(); ++i) {
        // Inserting at index i keeps the faces in member order above the outline rows, so row i is
        // member i. The title shows only the style name, so the font name travels as the
        // represented object, where fontStyleChanged reads it back.
        stylePopup->insertItemWithTitle(members.at(i).styleName, i);
        NSMenuItem* item = stylePopup->itemAtIndex(i);
        item->setRepresentedObject(members.at(i).fontName);
        item->setTag(0);
        if (selected < 0 && members.at(i).fontName == fontName)
            selected = i;
    }
    // A font name that matches no member falls back to the first row.
    stylePopup->selectItemAtIndex(selected >= 0 ? selected : 0);
    updateOutlineChoices();
}

// Puts the check mark on the one outline row that matches the model and clears it on the others.
// Face rows are skipped.
void WatermarkController::updateOutlineChoices()
{
    if (!stylePopup || !m_watermarkModel)
        return;
    // An outline row's tag is -(option + 1): option 0 is tag -1 and option 2 is tag -3. The shift
    // by one keeps option 0 apart from the faces' tag 0, and fontStyleChanged undoes it.
    const long checked = -(long(m_watermarkModel->outlineTextOption()) + 1);
    for (long i = 0; i < stylePopup->numberOfItems(); ++i) {
        NSMenuItem* item = stylePopup->itemAtIndex(i);
        if (item->tag() < 0)
            item->setState(item->tag() == checked ? NSControlStateValueOn : NSControlStateValueOff);
    }
}

// Mirrors the two rows top to bottom while keeping the column: 0 trades places with 5, 1 with 4,
// and 2 with 3. Position 6, the middle band, has no partner and passes through. Without a model,
// position 0 is assumed, which gives 5.
int WatermarkController::flipPosition() const
{
    const int position = m_watermarkModel ? m_watermarkModel->position() : 0;
    return position > 5 ? position : 5 - position;
}

// In a 300 by 150 preview the thirds are 100 wide and 50 high. A click at (250, 40) falls in
// column 2 and row 0, the bottom, so the result is 5 - 2 = 3. At (250, 120) the row is 2, the top,
// and the result is 2.
int WatermarkController::positionForClick(NSPoint location, NSSize size)
{
    auto third = [](double value, double length) {
        // An empty preview would otherwise divide by zero; each click then counts as the first
        // third.
        if (length <= 0)
            return 0;
        // The clamp matters at the edges: a click exactly at 300 of 300 gives 3 before it, and a
        // negative coordinate gives a negative third.
        return int(clamp(std::floor(value / (length / 3)), 0, 2));
    };
    const int column = third(location.x, size.width);
    const int row = third(location.y, size.height);
    // The middle band is a single position, so the column is ignored here.
    if (row == 1)
        return 6;
    return row == 2 ? column : 5 - column;
}

void WatermarkController::updateWatermarkPreview()
{
    if (!previewView || !m_imageGenerator || !previewView->layer())
        return;
    CATransaction::begin();
    // Without this, Core Animation would animate the layer changes implicitly, and the mark would
    // fade or slide at each slider step. The transaction also makes the dots and the mark appear
    // together.
    CATransaction::setDisableActions(true);
    CALayer& layer = *previewView->layer();
    // An invalid watermark passes -1, which is no position, in place of the dot to mark.
    m_imageGenerator->drawDotsInLayer(layer, m_watermarkModel->watermarkIsValid() ? flipPosition() : -1);
    NSWindow* window = previewView->window();
    const double scale = window ? window->backingScaleFactor() : 1;
    const NSSize bounds = previewView->bounds().size;
    // The generator works in pixels and layers in points. A 300 by 200 preview at scale 2 is
    // rendered for 600 by 400 pixels, and a bitmap 120 pixels wide gets a frame 60 points wide.
    // The origin is divided by the same scale. Without a window no bitmap is asked for, so only
    // the dots are drawn.
    const CGSize pixels { bounds.width * scale, bounds.height * scale };
    const CGImageRef bitmap = window ? m_imageGenerator->renderImageForBackgroundImagePixelSize(pixels, 1.0) : nullptr;
    if (bitmap) {
        const CGSize size { double(CGImageGetWidth(bitmap)), double(CGImageGetHeight(bitmap)) };
        const CGPoint origin = m_imageGenerator->topLeftOriginForBackgroundPixelSize(pixels, size, true);
        CALayerPtr mark = CALayer::layer();
        mark->setContents(bitmap);
        // Must match the scale used for the frame, so that one bitmap pixel covers one screen
        // pixel.
        mark->setContentsScale(scale);
        mark->setFrame({ { origin.x / scale, origin.y / scale }, { size.width / scale, size.height / scale } });
        layer.addSublayer(mark);
    }
    CATransaction::commit();
}

// The menu is filled from m_fontFamilies, so the selected row serves as an index into that list.
// The old face has no meaning in the new family, so the family's first member is taken.
void WatermarkController::fontFamilyChanged(NSObject*)
{
    if (!fontPopup)
        return;
    const QString family = m_fontFamilies.value(int(fontPopup->indexOfSelectedItem()));
    const QString font = defaultFontStyleForFontName(family);
    setupStyleMenuWithFontName(family, font);
    m_watermarkModel->setWatermarkTextFontName(font);
    m_watermarkModel->setWatermarkTextFamilyName(family);
    updateWatermarkPreview();
}

// One pop-up serves two settings. Choosing an outline row leaves the font name as it was, and
// choosing a face leaves the outline option as it was.
void WatermarkController::fontStyleChanged(NSObject*)
{
    NSMenuItem* item = stylePopup ? stylePopup->selectedItem() : nullptr;
    if (!item)
        return;
    if (item->tag() < 0) {
        // Reverses the tag rule of updateOutlineChoices: tag -3 gives 3 - 1 = 2.
        m_watermarkModel->setOutlineTextOption(qint32(-item->tag() - 1));
    } else {
        m_watermarkModel->setWatermarkTextFontName(item->representedObject().toString());
    }
    // The pop-up's own selection mark moves with each choice; the outline mark stays true.
    updateOutlineChoices();
    updateWatermarkPreview();
}

// Shared body of the four slider actions: the setter picks the model property and the field is the
// text that shows its number. A sender that is not a slider changes nothing. The field shows the
// slider's value, not one read back from the model.
void WatermarkController::sliderChanged(NSObject* sender, void (WatermarkModel::*setter)(double), NSTextField* field)
{
    auto* slider = dynamic_cast<NSSlider*>(sender);
    if (!slider)
        return;
    const double value = slider->doubleValue();
    (m_watermarkModel.get()->*setter)(value);
    if (field)
        field->setStringValue(fieldText(value));
    updateWatermarkPreview();
}

void WatermarkController::opacityChanged(NSObject* sender)
{
    sliderChanged(sender, &WatermarkModel::setOpacity, opacityTextField);
}

void WatermarkController::sizeChanged(NSObject* sender)
{
    sliderChanged(sender, &WatermarkModel::setSize, sizeTextField);
}

void WatermarkController::xInsetChanged(NSObject* sender)
{
    sliderChanged(sender, &WatermarkModel::setXInset, xInsetTextField);
}

void WatermarkController::yInsetChanged(NSObject* sender)
{
    sliderChanged(sender, &WatermarkModel::setYInset, yInsetTextField);
}

// The well already shows the new colour, so only the model and the preview need it, unlike in
// fontColorChanged.
void WatermarkController::colorWellChanged(NSObject* sender)
{
    if (auto* well = dynamic_cast<NSColorWell*>(sender))
        updateColor(well->color());
}

// The panel is shared by the whole program, so target and action are set at each click in case
// another user of the panel has taken them. Loading the model's colour makes the panel start from
// the current one.
void WatermarkController::colorButtonClicked(NSObject*)
{
    NSColorPanel* panel = NSColorPanel::sharedColorPanel();
    panel->setTarget(this);
    panel->setAction(SEL("fontColorChanged:"));
    if (m_watermarkModel && m_watermarkModel->watermarkTextColor())
        panel->setColor(m_watermarkModel->watermarkTextColor());
    panel->orderFront(this);
}

void WatermarkController::fontColorChanged(NSObject* sender)
{
    auto* panel = dynamic_cast<NSColorPanel*>(sender);
    if (!panel)
        return;
    // The well shows the text colour wherever it was chosen.
    if (colorWell)
        colorWell->setColor(panel->color());
    updateColor(panel->color());
    updateWatermarkPreview();
}

// Both colour paths, the well and the shared panel, end here, so the model's text colour is set in
// one place.
void WatermarkController::updateColor(std::shared_ptr<NSColor> color)
{
    m_watermarkModel->setWatermarkTextColor(std::move(color));
    updateWatermarkPreview();
}

void WatermarkController::chooseImageClicked(NSObject*)
{
    NSOpenPanel* panel = NSOpenPanel::openPanel();
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(false);
    panel->setAllowsOtherFileTypes(false);
    panel->setCanCreateDirectories(true);
    panel->setAllowedFileTypes({ QStringLiteral("public.image") });
    // The sheet reports later through this handler, so the panel is captured by value and deleted
    // here whatever the response. The deletion comes last because the URL is read from the panel.
    panel->beginSheetModalForWindow(preferencesPanel, [this, panel](NSModalResponse response) {
        if (response == NSModalResponseOK)
            useChosenImage(panel->URL());
        delete panel;
    });
}

bool WatermarkController::useChosenImage(const QUrl& url)
{
    if (!url.isLocalFile())
        return false;
    const CGImageSourceRef source = CGImageSourceCreateWithURL(url);
    // Decoding the first image is the real test, since a file can have a readable header and an
    // image count and still fail to decode. It runs before anything changes, so a refusal leaves
    // the model, the stored copy and the view alone.
    if (!source || CGImageSourceGetCount(source) == 0 || !CGImageSourceCreateImageAtIndex(source, 0)) {
        const QString message = localizedString(QStringLiteral("The picture could not be read."));
        if (m_refusal) {
            m_refusal(message);
        } else {
            NSAlert alert;
            alert.setMessageText(message);
            alert.setInformativeText(url.toLocalFile());
            alert.addButtonWithTitle(localizedString(QStringLiteral("OK")));
            alert.runModal();
        }
        return false;
    }
    // The new copy first: a failed copy must leave the model naming a file that exists.
    const QString previousName = m_watermarkModel->imageLeafFileName();
    // Name and URL are read before the save, because afterwards the model may name the new copy.
    const QUrl previousURL = m_watermarkModel->watermarkImageURL();
    if (!m_watermarkModel->saveWatermarkImageAtURL(url))
        return false;
    // When both names are equal, the new copy sits under the old name, and removing that file
    // would delete the picture just taken.
    if (!previousName.isEmpty() && previousName != m_watermarkModel->imageLeafFileName() && previousURL.isLocalFile())
        QFile::remove(previousURL.toLocalFile());
    if (watermarkImageView)
        watermarkImageView->setImage(NSImage::imageWithContentsOfFile(url.toLocalFile()));
    updateWatermarkPreview();
    return true;
}

void WatermarkController::clickOnPreview(NSObject* sender)
{
    auto* recognizer = dynamic_cast<NSGestureRecognizer*>(sender);
    if (!recognizer || !previewView)
        return;
    // The location must be in the preview's own coordinates, because positionForClick divides it
    // by the size of the same view.
    const NSPoint location = recognizer->locationInView(previewView);
    m_watermarkModel->setPosition(positionForClick(location, previewView->bounds().size));
    updateWatermarkPreview();
}

void WatermarkController::controlTextDidChange(const NSNotification& notification)
{
    // Compares the sender's address, so changes in other text fields do not overwrite the
    // watermark text.
    if (!watermarkTextField || notification.object != static_cast<const void*>(watermarkTextField.data()))
        return;
    // While the field edits, its text lives in the field editor.
    NSText* editor = watermarkTextField->currentEditor();
    m_watermarkModel->setWatermarkText(editor ? editor->string() : watermarkTextField->stringValue());
    updateWatermarkPreview();
}

void WatermarkController::tabViewDidSelectTabViewItem(NSTabView*, NSTabViewItem* item)
{
    if (!item || !m_watermarkModel)
        return;
    // Any identifier other than "text" counts as the picture tab, so a renamed text tab would
    // switch the watermark to its image.
    m_watermarkModel->setUseImage(item->identifier().toString() != QLatin1String("text"));
    updateWatermarkPreview();
}

void WatermarkController::windowResignedMainNotification(const NSNotification&)
{
    // Only ask whether the shared panels exist: looking at them must not build them.
    if (NSFontPanel::sharedFontPanelExists() && NSFontPanel::sharedFontPanel()->isVisible())
        NSFontPanel::sharedFontPanel()->orderOut(this);
    if (NSColorPanel::sharedColorPanelExists() && NSColorPanel::sharedColorPanel()->isVisible())
        NSColorPanel::sharedColorPanel()->orderOut(this);
    // Edits live only in the model until this call, so the ones made after it wait for the next
    // time the window resigns.
    if (m_watermarkModel)
        m_watermarkModel->saveChanges();
}
