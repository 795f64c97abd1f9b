#pragma once

#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSObject.h"
#include "platform/graphics/CGGeometry.h"

#include <QString>
#include <QUrl>
#include <memory>

class NSColor;
class WatermarkModel;
using WatermarkModelPtr = std::shared_ptr<WatermarkModel>;

/// The settings of the one custom watermark (a line of text or a picture), the settings file
/// "watermarkData.dat" that holds them, and the private copy of the chosen picture beside it
/// in the Application Support folder. Nothing is clamped: the editor decides the ranges.
/// An instance is used by one thread at a time; every export loads its own.
class WatermarkModel : public NSObject, public NSSecureCoding {
    LM_OBJECT(WatermarkModel)
public:
    WatermarkModel();

    bool useImage() const { return m_useImage; }
    void setUseImage(bool flag) { m_useImage = flag; }
    /// 0 none, 1 black or white contrasting with the text colour, 2 black.
    qint32 outlineTextOption() const { return m_outlineTextOption; }
    void setOutlineTextOption(qint32 option) { m_outlineTextOption = option; }
    /// 0 top left, 1 top centre, 2 top right, 3 bottom right, 4 bottom centre, 5 bottom left,
    /// 6 centre, 7 middle left, 8 middle right.
    qint32 position() const { return m_position; }
    void setPosition(qint32 position) { m_position = position; }
    const QString& imageLeafFileName() const { return m_imageLeafFileName; }
    void setImageLeafFileName(const QString& name) { m_imageLeafFileName = name; }
    const QString& watermarkText() const { return m_watermarkText; }
    void setWatermarkText(const QString& text) { m_watermarkText = text; }
    const QString& watermarkTextFamilyName() const { return m_watermarkTextFamilyName; }
    void setWatermarkTextFamilyName(const QString& name) { m_watermarkTextFamilyName = name; }
    const QString& watermarkTextFontName() const { return m_watermarkTextFontName; }
    void setWatermarkTextFontName(const QString& name) { m_watermarkTextFontName = name; }
    const std::shared_ptr<NSColor>& watermarkTextColor() const { return m_watermarkTextColor; }
    void setWatermarkTextColor(std::shared_ptr<NSColor> color) { m_watermarkTextColor = std::move(color); }
    double opacity() const { return m_opacity; }
    void setOpacity(double opacity) { m_opacity = opacity; }
    /// Size factor relative to the image.
    double size() const { return m_size; }
    void setSize(double size) { m_size = size; }
    /// The anchor lies 0.2 × xInset of the width from the left or right edge.
    double xInset() const { return m_xInset; }
    void setXInset(double inset) { m_xInset = inset; }
    /// The anchor lies 0.2 × yInset of the height from the top or bottom edge.
    double yInset() const { return m_yInset; }
    void setYInset(double inset) { m_yInset = inset; }

    /// A picture watermark needs a picture name, a text one its text, family, font and
    /// colour; both need opacity and size above 0. A valid picture watermark whose file is
    /// missing still counts as valid (it draws nothing).
    bool watermarkIsValid() const;

    /// The anchor of a position code as fractions of the image's width and height; y runs
    /// down from the top edge, or up from the bottom edge with `flipY`, so one code lands on
    /// the same visible spot. Codes outside 0…8 answer (0, 0).
    CGPoint unitizedPointForPosition(qint32 position, bool flipY) const;

    /// The per-user Application Support folder (created when missing) that holds the
    /// settings file and the picture copy.
    static QUrl watermarkModelDirectoryURL();
    QUrl watermarkImageDirectoryURL() const { return watermarkModelDirectoryURL(); }
    /// The picture copy, or an empty URL when no name is set or the name is not a plain file
    /// name of that folder.
    QUrl watermarkImageURL() const;
    /// "watermarkData.dat" in that folder; empty when the folder cannot be made.
    static QString fullPath();

    /// Archives the model and replaces the settings file atomically. Failures are logged.
    void saveChanges() const;
    /// The saved settings; defaults when there is no file or it cannot be decoded. A file
    /// that exists but does not decode is logged and renamed aside
    /// ("watermarkData.dat.corrupt-<time>"), so a later save does not destroy it.
    static WatermarkModelPtr watermarkModelFromData();
    /// The settings a file's bytes hold; nullptr (and the decoder's error) when they hold none.
    static WatermarkModelPtr watermarkModelFromArchive(const QByteArray& data, NSError* error = nullptr);

    /// Removes the picture copy (errors ignored); the name is kept.
    void deleteWatermarkImage() const;
    /// Copies the chosen file into the folder under its own name, replacing any file of that
    /// name atomically, and remembers the name. NO (name unchanged) when the copy fails.
    /// The model is not saved.
    bool saveWatermarkImageAtURL(const QUrl& url);

    bool isEqual(const NSObject* other) const override;
    QString description() const override;
    NSObjectPtr copyObject() const override;

    void encodeWithCoder(NSCoder& coder) const override;
    /// Starts from the defaults, then sets every field from its key; a missing key gives
    /// NO, none or 0 for its field.
    static WatermarkModelPtr initWithCoder(NSCoder& coder);
    static bool supportsSecureCoding() { return true; }

private:
    bool m_useImage = false;
    qint32 m_outlineTextOption = 0;
    qint32 m_position = 0;
    QString m_imageLeafFileName;
    QString m_watermarkText;
    QString m_watermarkTextFamilyName;
    QString m_watermarkTextFontName;
    std::shared_ptr<NSColor> m_watermarkTextColor;
    double m_opacity = 1.0;
    double m_size = 0.75;
    double m_xInset = 0.1;
    double m_yInset = 0.1;
};
