// The export dialog's accessories: the settings under the panel for edited photos, and the
// after-export choice for originals. y grows upwards; the naming group sits along the bottom
// so that hiding it for one photo takes its height off the accessory.
#include "app/export/BatchExport.h"

#include "LumoraExtension/export/ExportSupport.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSView.h"

namespace {

constexpr double kWidth = 560;
constexpr double kHeight = 420;
constexpr double kNamingHeight = 110;
constexpr double kLabelWidth = 130;
constexpr double kControlX = 160;

struct Choice {
    const char* title;
    long tag;
};

NSTextField* label(NSView* parent, const char* key, double x, double y, double width = kLabelWidth)
{
    NSTextField* field = NSTextField::labelWithString(localizedString(QString::fromLatin1(key)));
    field->setFrame(NSMakeRect(x, y + 3, width, 20));
    parent->addSubview(field);
    return field;
}

NSPopUpButton* popup(NSView* parent, BatchExport* target, const char* action, const QList<Choice>& choices, double x,
                     double y, double width = 220)
{
    auto* button = new NSPopUpButton(NSMakeRect(x, y, width, 26));
    for (const Choice& choice : choices) {
        button->addItemWithTitle(localizedString(QString::fromLatin1(choice.title)));
        button->lastItem()->setTag(choice.tag);
    }
    if (*action) {
        button->setTarget(target);
        button->setAction(SEL(action));
    }
    parent->addSubview(button);
    return button;
}

NSTextField* field(NSView* parent, double x, double y, double width)
{
    NSTextField* text = NSTextField::textFieldWithString(QString());
    text->setFrame(NSMakeRect(x, y, width, 24));
    parent->addSubview(text);
    return text;
}

const QList<Choice> kAfterExportChoices{
    {"Do Nothing", 0}, {"Show in Files", 1}, {"Open with Default Application", 2}, {"No App Installed", 3}};

/// The after-export popup and, beside it, the pull-down that lists the applications.
void afterExportRow(NSView* parent, BatchExport* owner, double y, NSPopUpButton** popupOut,
                    NSPopUpButton** applicationsOut, NSMenuItem** appItemOut)
{
    label(parent, "After Export:", 20, y);
    *popupOut = popup(parent, owner, "", kAfterExportChoices, kControlX, y);
    *appItemOut = (*popupOut)->itemAtIndex((*popupOut)->indexOfItemWithTag(3));
    auto* applications = new NSPopUpButton(NSMakeRect(390, y, 160, 26), true);
    applications->addItemWithTitle(localizedString(QStringLiteral("Choose Application")));
    parent->addSubview(applications);
    *applicationsOut = applications;
}

} // namespace

void BatchExport::loadAccessoryViews()
{
    m_loaded = true;
    Outlets& o = m_outlets;
    m_accessoryOwner = std::make_unique<NSView>(NSMakeRect(0, 0, kWidth, kHeight));
    NSView* root = m_accessoryOwner.get();
    o.accessoryView = root;

    double y = kHeight - 34;
    const auto nextRow = [&y] {
        const double row = y;
        y -= 30;
        return row;
    };
    double row = nextRow();
    label(root, "Format:", 20, row);
    o.formatPopup = popup(root, this, "formatPopupChanged:",
                          {{"JPEG", kExportFormatJPEG},
                           {"TIFF (8 bit)", kExportFormatTIFF8},
                           {"TIFF (16 bit)", kExportFormatTIFF16},
                           {"PNG (8 bit)", kExportFormatPNG8},
                           {"PNG (16 bit)", kExportFormatPNG16},
                           {"HEIC (8 bit)", kExportFormatHEIC8},
                           {"HEIC (10 bit)", kExportFormatHEIC10}},
                          kControlX, row);
    row = nextRow();
    label(root, "Quality:", 20, row);
    o.compressionPopup = popup(root, this, "compressionPopupChanged:",
                               {{"100%", 100}, {"99%", 99}, {"95%", 95}, {"90%", 90}, {"85%", 85}, {"80%", 80},
                                {"70%", 70}, {"60%", 60}, {"50%", 50}},
                               kControlX, row);
    row = nextRow();
    label(root, "Color Profile:", 20, row);
    o.colorProfilePopup = popup(root, this, "colorProfilePopupChanged:",
                                {{"sRGB", kExportProfileSRGB},
                                 {"Adobe RGB (1998)", kExportProfileAdobeRGB},
                                 {"ProPhoto RGB", kExportProfileProPhoto},
                                 {"Display P3", kExportProfileDisplayP3}},
                                kControlX, row);
    row = nextRow();
    label(root, "Size:", 20, row);
    o.outputSizePopup = popup(root, this, "outputSizePopupChanged:",
                              {{"Full Size", kExportSizeFull},
                               {"Large (4096)", kExportSizeLarge},
                               {"Medium (3072)", kExportSizeMedium},
                               {"2048", kExportSize2048},
                               {"1024", kExportSize1024},
                               {"Custom", kExportSizeCustom}},
                              kControlX, row);
    o.customSizeTextFieldLabel = label(root, "Longest Side:", 390, row, 90);
    o.customSizeTextField = field(root, 480, row, 70);
    row = nextRow();
    label(root, "Resolution:", 20, row);
    o.dpiPopup = popup(root, this, "dpiPopupChanged:",
                       {{"72 dpi", 72}, {"150 dpi", 150}, {"240 dpi", 240}, {"300 dpi", 300}, {"360 dpi", 360},
                        {"600 dpi", 600}},
                       kControlX, row);
    o.customSizeHelpText = label(root, "Custom Size Help", 390, row - 10, 160);
    row = nextRow();
    label(root, "Metadata:", 20, row);
    o.metadataPopup = popup(root, this, "",
                            {{"All Metadata", 1}, {"All but Location", 2}, {"Basic Metadata", 3}, {"No Metadata", 0}},
                            kControlX, row);
    row = nextRow();
    label(root, "Copyright:", 20, row);
    o.copyrightTextField = field(root, kControlX, row, 390);
    row = nextRow();
    label(root, "Watermark:", 20, row);
    o.watermarkPopup =
        popup(root, this, "watermarkPopupChanged:", {{"No Watermark", 0}, {"Apply Watermark", 1}}, kControlX, row);
    row = nextRow();
    afterExportRow(root, this, row, &o.afterExportPopup, &o.afterExportAppPopup, &o.afterExportAppMenuItem);

    // The naming group.
    auto* naming = new NSView(NSMakeRect(0, 0, kWidth, kNamingHeight));
    root->addSubview(naming);
    o.fileNamingView = naming;
    label(naming, "File Naming:", 20, 78);
    o.fileNamingPopup = popup(naming, this, "fileNamingPopupChanged:",
                              {{"Original Name", kExportNamingOriginal},
                               {"Original Name + Date", kExportNamingOriginalPlusDate},
                               {"Custom Name + Sequence", kExportNamingSequence},
                               {"Original Name + Suffix", kExportNamingSuffix}},
                              kControlX, 78);
    o.fileNamingTextLabel = label(naming, "Starting Number:", 20, 46);
    o.fileNamingSuffixTextField = field(naming, kControlX, 46, 80);
    label(naming, "Custom Name:", 250, 46, 100);
    o.fileNamingCustomName = field(naming, 350, 46, 200);
    label(naming, "Padding:", 20, 14);
    o.paddingDigitPopup = popup(naming, this, "paddingDigitsPopupChanged:",
                                {{"1", 0}, {"01", 1}, {"001", 2}, {"0001", 3}, {"00001", 4}}, kControlX, 14, 90);
    o.fileNamingExample = label(naming, "", 260, 14, 290);

    // Where each control sits at full height; set-up moves them down when the group hides.
    for (NSView* view : root->subviews())
        view->setProperty("lumoraDesignY", view->frame().origin.y);
    m_accessoryHeightDefault = kHeight;
    m_accessoryHeight = kHeight;

    m_accessoryOriginalOwner = std::make_unique<NSView>(NSMakeRect(0, 0, kWidth, 50));
    o.accessoryOriginalView = m_accessoryOriginalOwner.get();
    afterExportRow(o.accessoryOriginalView, this, 12, &o.afterExportOriginalPopup, &o.afterExportOriginalAppPopup,
                   &o.afterExportAppOriginalMenuItem);
    o.accessoryOriginalView->setMinimumHeight(50);
}
