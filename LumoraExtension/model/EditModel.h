#pragma once

#include "LumoraExtension/model/Adjustment.h"
#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSObject.h"
#include "platform/graphics/CGGeometry.h"

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <limits>
#include <memory>

class EditModel;
class RFTAdjustment;
using EditModelPtr = std::shared_ptr<EditModel>;

/// The edit of one photo: the original's URL, the adjustment stack in application order,
/// the user's orientation next to the file's, and for a RAW+JPEG pair whether the JPEG is
/// edited. Its keyed archive is the photo's adjustment data.
///
/// No lock: changed on the main thread, read (as copies) by renderers.
class EditModel : public NSObject, public NSSecureCoding {
    LM_OBJECT(EditModel)
public:
    static constexpr qint64 NSNotFound = std::numeric_limits<qint64>::max();

    /// initWithURL: — one new RAW fine-tuning adjustment, orientations 1.
    explicit EditModel(const QUrl& url = QUrl());
    ~EditModel() override;

    /// The decoded root of adjustment data; nil (and the error) for empty, truncated,
    /// foreign or invalid data. Decoding is secure: only the model's own classes are built.
    static EditModelPtr editModelFromAdjustmentData(const QByteArray& data, NSError* error = nullptr);
    /// What the editor stores: empty data when adjustmentsAtDefaults, else the keyed archive.
    QByteArray adjustmentData(NSError* error = nullptr) const;

    /// The application order of an adjustment name; names not in the table read 0.
    static double orderForName(const QString& name);
    /// The archived class names of every adjustment kind adjustment data may hold.
    static QStringList archivableAdjustmentClassNames();

    const QUrl& originalURL() const { return m_originalURL; }
    void setOriginalURL(const QUrl& url) { m_originalURL = url; }
    const QList<AdjustmentPtr>& adjustments() const { return m_adjustments; }
    /// Drops a placeholder (and what equals it) and stores the list sorted.
    void setAdjustments(const QList<AdjustmentPtr>& adjustments);
    /// A stably sorted copy by application order.
    static QList<AdjustmentPtr> sortAdjustments(const QList<AdjustmentPtr>& adjustments);

    AdjustmentPtr findAdjustmentWithName(const QString& name) const;
    std::shared_ptr<RFTAdjustment> rftAdjustment() const;
    AdjustmentPtr cropAdjustment() const;
    AdjustmentPtr firstToneAdjustment() const;
    AdjustmentPtr firstWhiteBalanceAdjustment() const;
    AdjustmentPtr firstCurvesAdjustment() const;
    AdjustmentPtr firstLevelsAdjustment() const;
    /// NSNotFound when no adjustment has that name.
    qint64 indexOfAdjustment(const AdjustmentPtr& adjustment) const;
    /// replaceParameters on the stack's adjustment of the same name; logs when none.
    void replaceAdjustment(const AdjustmentPtr& adjustment);
    /// The last adjustment ordered before the name, or nil.
    AdjustmentPtr adjustmentBeforeFirstAdjustmentWithName(const QString& name) const;
    /// Nothing applied and the user's orientation is the file's.
    bool adjustmentsAtDefaults() const;

    qint32 tiffOrientation() const { return m_tiffOrientation; }
    void setTiffOrientation(qint32 orientation) { m_tiffOrientation = orientation; }
    qint32 fileOrientation() const { return m_fileOrientation; }
    void setFileOrientation(qint32 orientation) { m_fileOrientation = orientation; }
    bool orientationSet() const { return m_orientationSet; }
    void setOrientationSet(bool flag) { m_orientationSet = flag; }
    bool editJPEGAsOriginal() const { return m_editJPEGAsOriginal; }
    void setEditJPEGAsOriginal(bool flag) { m_editJPEGAsOriginal = flag; }

    /// Quarter turns anticlockwise for positive degrees (90: left); a partial quarter
    /// counts as a whole one; 0 and whole turns change nothing.
    void rotate(qint64 degrees);
    /// YES: horizontal flip; NO: vertical. Values outside 1–8 become 1.
    void flip(bool horizontal);
    /// One orientation is a quarter turn (5–8) and the other is not (1–4).
    static bool orientation(int a, int rotatedFromOrientation);
    bool rotatedFromFile() const;
    /// Fills an empty RAW adjustment from the filter and settles the orientations.
    void initializeRAWAdjustmentIfNeeded(const std::shared_ptr<RFTAdjustment>& rft, const CIFilterPtr& rawFilter);

    bool isVertical() const { return false; }
    CGRect outputRect() const { return CGRectMake(0, 0, 1000, 1000); }
    CGRect masterRect() const { return outputRect(); }
    CGRect uncroppedOutputRect() const { return outputRect(); }

    // NSObject
    /// Equal URLs (a model without one equals none), equal stacks and orientations.
    bool isEqual(const NSObject* other) const override;
    bool isEqualTo(const NSObject* other) const { return isEqual(other); }
    std::size_t hash() const override;
    QString description() const override;
    NSObjectPtr copyObject() const override;
    EditModelPtr copy() const { return std::static_pointer_cast<EditModel>(copyObject()); }

    void encodeWithCoder(NSCoder& coder) const override;
    static EditModelPtr initWithCoder(NSCoder& coder);
    static bool supportsSecureCoding() { return true; }

private:
    QUrl m_originalURL;
    QList<AdjustmentPtr> m_adjustments;
    qint32 m_tiffOrientation = 1;
    qint32 m_fileOrientation = 1;
    bool m_orientationSet = false;
    bool m_editJPEGAsOriginal = false;
};
