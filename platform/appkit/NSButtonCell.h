#pragma once

#include "platform/appkit/NSCell.h"

enum NSButtonType : int {
    NSButtonTypeMomentaryLight = 0,
    NSButtonTypePushOnPushOff = 1,
    NSButtonTypeToggle = 2,
    NSButtonTypeSwitch = 3,
    NSButtonTypeRadio = 4,
    NSButtonTypeMomentaryChange = 5,
    NSButtonTypeOnOff = 6,
    NSButtonTypeMomentaryPushIn = 7,
};

enum NSBezelStyle : int {
    NSBezelStyleRounded = 1,
    NSBezelStyleRegularSquare = 2,
    NSBezelStyleShadowlessSquare = 6,
    NSBezelStyleCircular = 7,
    NSBezelStyleTexturedSquare = 8,
    NSBezelStyleHelpButton = 9,
    NSBezelStyleSmallSquare = 10,
    NSBezelStyleTexturedRounded = 11,
    NSBezelStyleRoundRect = 12,
    NSBezelStyleRecessed = 13,
    NSBezelStyleInline = 15,
};

enum NSCellImagePosition : int {
    NSNoImage = 0,
    NSImageOnly = 1,
    NSImageLeft = 2,
    NSImageRight = 3,
    NSImageBelow = 4,
    NSImageAbove = 5,
    NSImageOverlaps = 6,
    NSImageLeading = 7,
};

/// A button's cell: its own title (the value is the state), the button type that decides
/// what a click does to the state, the bezel and the image. Push buttons, check boxes and
/// radio buttons are drawn by the Qt style; the title is drawn here with its attributes.
class NSButtonCell : public NSCell {
public:
    explicit NSButtonCell(const QString& title = QString());

    QString title() const override { return m_title.string(); }
    void setTitle(const QString& title) override;
    NSAttributedString attributedTitle() const;
    void setAttributedTitle(const NSAttributedString& title);
    QString alternateTitle() const { return m_alternateTitle; }
    void setAlternateTitle(const QString& title) { m_alternateTitle = title; update(); }
    NSImagePtr alternateImage() const { return m_alternateImage; }
    void setAlternateImage(NSImagePtr image) { m_alternateImage = std::move(image); update(); }

    NSButtonType buttonType() const { return m_type; }
    void setButtonType(NSButtonType type);
    NSBezelStyle bezelStyle() const { return m_bezelStyle; }
    void setBezelStyle(NSBezelStyle style) { m_bezelStyle = style; update(); }
    NSCellImagePosition imagePosition() const { return m_imagePosition; }
    void setImagePosition(NSCellImagePosition position) { m_imagePosition = position; update(); }
    /// Whether the state shows: on/off, toggle, check box and radio buttons.
    bool keepsState() const;
    /// Check box or radio button.
    bool isCheckLike() const { return m_type == NSButtonTypeSwitch || m_type == NSButtonTypeRadio; }

    NSSize cellSizeForBounds(const NSRect& bounds) const override;
    NSRect titleRectForBounds(const NSRect& bounds) const override;
    void drawWithFrame(const NSRect& cellFrame, NSView* controlView) override;
    void drawInteriorWithFrame(const NSRect& cellFrame, NSView* controlView) override;
    /// The bezel (push buttons) or the check mark (check boxes, radios).
    virtual void drawBezelWithFrame(const NSRect& frame, NSView* controlView);
    virtual void drawImage(const NSImagePtr& image, const NSRect& frame, NSView* controlView);
    /// The button text colour, the accent (highlight) colour while an on/off button is on.
    QColor templateImageColor() const override;
    virtual void drawTitle(const NSAttributedString& title, const NSRect& frame, NSView* controlView);

private:
    NSAttributedString m_title;
    bool m_attributedTitle = false;
    QString m_alternateTitle;
    NSImagePtr m_alternateImage;
    NSButtonType m_type = NSButtonTypeMomentaryPushIn;
    NSBezelStyle m_bezelStyle = NSBezelStyleRounded;
    NSCellImagePosition m_imagePosition = NSNoImage;
};
