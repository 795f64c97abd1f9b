#include "LumoraExtension/model/EditModel.h"

#include "LumoraExtension/foundation/RAWFilterSettings.h"

#include "LumoraExtension/foundation/Utilities.h"
#include "LumoraExtension/model/ExternalEditAdjustment.h"
#include "LumoraExtension/model/FakeAdjustment.h"
#include "LumoraExtension/model/RFTAdjustment.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSLog.h"

#include <QHash>
#include <algorithm>

LM_REGISTER_CODING_CLASS(EditModel, NSObject)

namespace {

const QString kAssetKey = QStringLiteral("asset");
const QString kAdjustmentsKey = QStringLiteral("adjustments");
const QString kUserOrientationKey = QStringLiteral("user orientation");
const QString kFileOrientationKey = QStringLiteral("file orientation");
const QString kEditJPEGKey = QStringLiteral("edit JPEG as original");

// Adjustment classes adjustment data may name. Archives reach classes only by name, so
// this list keeps the linker from leaving a class out of a program that never names it
// in code: a new adjustment class adds its table here.
const AdjustmentParameters* const kArchivableAdjustments[] = {
    &ExternalEditAdjustment::kParameters,
    &RFTAdjustment::kParameters,
};

const QHash<QString, double>& orderTable()
{
    static const QHash<QString, double> table{
        {QStringLiteral("Externally Edited"), 0},   {QStringLiteral("RAW Fine Tuning"), 10},
        {QStringLiteral("Chromatic Aberration"), 20}, {QStringLiteral("WhiteBalance"), 30},
        {QStringLiteral("Tone"), 40},               {QStringLiteral("Levels"), 50},
        {QStringLiteral("Curves"), 60},             {QStringLiteral("Depth"), 70},
        {QStringLiteral("Basics"), 80},             {QStringLiteral("Auto Enhance"), 90},
        {QStringLiteral("Enhance"), 100},           {QStringLiteral("LUT"), 105},
        {QStringLiteral("HSL Color"), 107},         {QStringLiteral("ChannelMixer"), 110},
        {QStringLiteral("Black and White"), 120},   {QStringLiteral("Perspective"), 130},
        {QStringLiteral("Sharpen"), 140},           {QStringLiteral("Crop"), 150},
        {QStringLiteral("Vignette"), 160}};
    return table;
}

// One quarter turn anticlockwise, indexed by orientation 1–8.
constexpr qint32 kQuarterTurn[9] = {0, 8, 5, 6, 7, 4, 1, 2, 3};
constexpr qint32 kFlipHorizontal[9] = {0, 2, 1, 4, 3, 6, 5, 8, 7};
constexpr qint32 kFlipVertical[9] = {0, 4, 3, 2, 1, 8, 7, 6, 5};

bool isOrientation(qint64 value) { return value >= 1 && value <= 8; }

void failDecoding(NSCoder& coder, const QString& reason)
{
    coder.failWithError(NSError::withDescription(NSCocoaErrorDomain, NSCoderReadCorruptError,
                                                 QStringLiteral("EditModel: %1").arg(reason)));
}

} // namespace

EditModel::EditModel(const QUrl& url) : m_originalURL(url)
{
    m_adjustments = {std::make_shared<RFTAdjustment>()};
}

EditModel::~EditModel() = default;

double EditModel::orderForName(const QString& name) { return orderTable().value(name, 0.0); }

QStringList EditModel::archivableAdjustmentClassNames()
{
    QStringList names;
    for (const AdjustmentParameters* table : kArchivableAdjustments)
        names << table->className();
    return names;
}

EditModelPtr EditModel::editModelFromAdjustmentData(const QByteArray& data, NSError* error)
{
    if (data.isEmpty())
        return nullptr;
    // Secure decoding: adjustment data comes from files users keep and share.
    return Utilities::unarchivedObjectOfClass<EditModel>(true, data, error);
}

QByteArray EditModel::adjustmentData(NSError* error) const
{
    if (adjustmentsAtDefaults())
        return QByteArray();
    // Also for a model not held by a shared pointer: a non-owning pointer for the archiver.
    std::shared_ptr<EditModel> self(std::shared_ptr<EditModel>(), const_cast<EditModel*>(this));
    return Utilities::archivedDataWithRootObject(self, true, error);
}

void EditModel::setAdjustments(const QList<AdjustmentPtr>& adjustments)
{
    QList<AdjustmentPtr> cleaned = adjustments;
    for (const AdjustmentPtr& adjustment : adjustments) {
        if (dynamic_cast<FakeAdjustment*>(adjustment.get())) {
            const AdjustmentPtr fake = adjustment;
            cleaned.removeIf([&](const AdjustmentPtr& a) { return !a || a == fake || NSObject::isEqual(a.get(), fake.get()); });
            break;
        }
    }
    cleaned.removeIf([](const AdjustmentPtr& a) { return !a; });
    m_adjustments = sortAdjustments(cleaned);
}

QList<AdjustmentPtr> EditModel::sortAdjustments(const QList<AdjustmentPtr>& adjustments)
{
    QList<AdjustmentPtr> sorted = adjustments;
    std::stable_sort(sorted.begin(), sorted.end(), [](const AdjustmentPtr& a, const AdjustmentPtr& b) {
        return orderForName(a ? a->name() : QString()) < orderForName(b ? b->name() : QString());
    });
    return sorted;
}

AdjustmentPtr EditModel::findAdjustmentWithName(const QString& name) const
{
    for (const AdjustmentPtr& adjustment : m_adjustments)
        if (adjustment && adjustment->name() == name)
            return adjustment;
    return nullptr;
}

std::shared_ptr<RFTAdjustment> EditModel::rftAdjustment() const
{
    return std::dynamic_pointer_cast<RFTAdjustment>(findAdjustmentWithName(QStringLiteral("RAW Fine Tuning")));
}
AdjustmentPtr EditModel::cropAdjustment() const { return findAdjustmentWithName(QStringLiteral("Crop")); }
AdjustmentPtr EditModel::firstToneAdjustment() const { return findAdjustmentWithName(QStringLiteral("Tone")); }
AdjustmentPtr EditModel::firstWhiteBalanceAdjustment() const
{
    return findAdjustmentWithName(QStringLiteral("WhiteBalance"));
}
AdjustmentPtr EditModel::firstCurvesAdjustment() const { return findAdjustmentWithName(QStringLiteral("Curves")); }
AdjustmentPtr EditModel::firstLevelsAdjustment() const { return findAdjustmentWithName(QStringLiteral("Levels")); }

qint64 EditModel::indexOfAdjustment(const AdjustmentPtr& adjustment) const
{
    if (!adjustment)
        return NSNotFound;
    for (qsizetype i = 0; i < m_adjustments.size(); ++i)
        if (m_adjustments[i] && m_adjustments[i]->name() == adjustment->name())
            return i;
    return NSNotFound;
}

void EditModel::replaceAdjustment(const AdjustmentPtr& adjustment)
{
    if (!adjustment)
        return;
    if (AdjustmentPtr target = findAdjustmentWithName(adjustment->name())) {
        target->replaceParameters(*adjustment);
        return;
    }
    NSLog(QStringLiteral("couldn't find adjustment to replace = %1").arg(adjustment->description()));
}

AdjustmentPtr EditModel::adjustmentBeforeFirstAdjustmentWithName(const QString& name) const
{
    const float limit = static_cast<float>(orderForName(name));
    AdjustmentPtr found;
    for (const AdjustmentPtr& adjustment : m_adjustments)
        if (adjustment && static_cast<float>(orderForName(adjustment->name())) < limit)
            found = adjustment;
    return found;
}

bool EditModel::adjustmentsAtDefaults() const
{
    for (const AdjustmentPtr& adjustment : m_adjustments)
        if (adjustment && adjustment->applied())
            return false;
    return m_tiffOrientation == m_fileOrientation;
}

void EditModel::rotate(qint64 degrees)
{
    // Whole turns, 0 included, leave the photo as it is.
    const qint64 n = ((degrees % 360) + 360) % 360;
    const qint64 steps = (n + 89) / 90;
    for (qint64 i = 0; i < steps; ++i)
        if (isOrientation(m_tiffOrientation))
            m_tiffOrientation = kQuarterTurn[m_tiffOrientation];
}

void EditModel::flip(bool horizontal)
{
    if (!isOrientation(m_tiffOrientation)) {
        m_tiffOrientation = 1;
        return;
    }
    m_tiffOrientation = horizontal ? kFlipHorizontal[m_tiffOrientation] : kFlipVertical[m_tiffOrientation];
}

bool EditModel::orientation(int a, int b)
{
    if (!isOrientation(a) || !isOrientation(b))
        return false;
    return (a >= 5) != (b >= 5);
}

bool EditModel::rotatedFromFile() const { return orientation(m_tiffOrientation, m_fileOrientation); }

void EditModel::initializeRAWAdjustmentIfNeeded(const std::shared_ptr<RFTAdjustment>& rft, const CIFilterPtr& rawFilter)
{
    if (rft && rawFilter && (rft->rawKeys().isEmpty() || rft->rawVersion().toInt() == 0)) {
        rft->setRawVersion(rawFilter->valueForKey(kCIInputDecoderVersionKey).toString());
        const QVariantMap keys = copyRAWKeysToDictionary(rawFilter);
        rft->setRawKeys(keys);
        rft->setDefaultValues(keys);
    }
    if (rawFilter && !m_orientationSet) {
        const int orientation = rawFilter->valueForKey(kCIInputImageOrientationKey).toInt();
        m_fileOrientation = isOrientation(orientation) ? orientation : 1;
    }
    if (m_tiffOrientation == 0 || !m_orientationSet) {
        m_tiffOrientation = m_fileOrientation;
        m_orientationSet = true;
    }
}

bool EditModel::isEqual(const NSObject* other) const
{
    const auto* model = dynamic_cast<const EditModel*>(other);
    if (!model || m_originalURL.isEmpty() || model->m_originalURL.isEmpty() || m_originalURL != model->m_originalURL)
        return false;
    if (m_adjustments.size() != model->m_adjustments.size())
        return false;
    for (qsizetype i = 0; i < m_adjustments.size(); ++i)
        if (!NSObject::isEqual(m_adjustments[i].get(), model->m_adjustments[i].get()))
            return false;
    return m_tiffOrientation == model->m_tiffOrientation && m_fileOrientation == model->m_fileOrientation
        && m_editJPEGAsOriginal == model->m_editJPEGAsOriginal;
}

std::size_t EditModel::hash() const
{
    std::size_t h = 0;
    for (const AdjustmentPtr& adjustment : m_adjustments)
        h = h * 31 + (adjustment ? adjustment->hash() : 0);
    return h;
}

QString EditModel::description() const
{
    QStringList parts;
    for (const AdjustmentPtr& adjustment : m_adjustments)
        parts << (adjustment ? adjustment->description() : QStringLiteral("(null)"));
    return QStringLiteral("%1: 0x%2: url = %3, adjustments = (%4), user orientation = %5, file orientation = %6, "
                          "edit JPEG (R+J) = %7")
        .arg(className(), QString::number(reinterpret_cast<quintptr>(this), 16), m_originalURL.toString(),
             parts.join(QStringLiteral(", ")), QString::number(static_cast<quint32>(m_tiffOrientation)),
             QString::number(static_cast<quint32>(m_fileOrientation)), QString::number(m_editJPEGAsOriginal ? 1 : 0));
}

NSObjectPtr EditModel::copyObject() const
{
    auto copy = std::make_shared<EditModel>(m_originalURL);
    QList<AdjustmentPtr> adjustments;
    adjustments.reserve(m_adjustments.size());
    for (const AdjustmentPtr& adjustment : m_adjustments)
        if (adjustment)
            adjustments.append(adjustment->copy());
    copy->m_adjustments = adjustments;
    copy->m_tiffOrientation = m_tiffOrientation;
    copy->m_fileOrientation = m_fileOrientation;
    copy->m_orientationSet = m_orientationSet;
    copy->m_editJPEGAsOriginal = m_editJPEGAsOriginal;
    return copy;
}

void EditModel::encodeWithCoder(NSCoder& coder) const
{
    coder.encodeObject(m_originalURL.isEmpty() ? QVariant() : QVariant(m_originalURL), kAssetKey);
    coder.encodeObject(m_adjustments, kAdjustmentsKey);
    coder.encodeInt32(m_tiffOrientation, kUserOrientationKey);
    coder.encodeInt32(m_fileOrientation, kFileOrientationKey);
    coder.encodeBool(m_editJPEGAsOriginal, kEditJPEGKey);
}

EditModelPtr EditModel::initWithCoder(NSCoder& coder)
{
    auto model = std::make_shared<EditModel>();
    const QVariant asset = coder.decodeObjectOfClass(QStringLiteral("NSURL"), kAssetKey);
    if (coder.error())
        return nullptr;
    if (asset.isValid() && asset.metaType().id() != QMetaType::QUrl) {
        failDecoding(coder, QStringLiteral("'asset' is not a URL"));
        return nullptr;
    }
    model->m_originalURL = asset.toUrl();

    // Any registered adjustment class; the listed ones are linked in for certain.
    QStringList allowed = archivableAdjustmentClassNames();
    allowed << QStringLiteral("NSArray") << Adjustment::staticClassName();
    const QVariant list = coder.decodeObjectOfClasses(allowed, kAdjustmentsKey);
    if (coder.error())
        return nullptr;
    if (list.isValid() && list.metaType().id() != QMetaType::QVariantList) {
        failDecoding(coder, QStringLiteral("'adjustments' is not an array"));
        return nullptr;
    }
    QList<AdjustmentPtr> adjustments;
    for (const QVariant& element : list.toList()) {
        AdjustmentPtr adjustment = objectFromVariant<Adjustment>(element);
        if (!adjustment || dynamic_cast<FakeAdjustment*>(adjustment.get())) {
            failDecoding(coder, QStringLiteral("an element of 'adjustments' is not an adjustment"));
            return nullptr;
        }
        adjustments.append(adjustment);
    }
    model->setAdjustments(adjustments);

    const qint32 user = coder.decodeInt32ForKey(kUserOrientationKey);
    const qint32 file = coder.decodeInt32ForKey(kFileOrientationKey);
    if (coder.error())
        return nullptr;
    if (user < 0 || user > 8 || file < 0 || file > 8) {
        failDecoding(coder, QStringLiteral("orientation out of range"));
        return nullptr;
    }
    if (model->m_adjustments.isEmpty())
        model->m_adjustments = {std::make_shared<RFTAdjustment>()};
    model->m_tiffOrientation = user == 0 ? 1 : user;
    model->m_fileOrientation = file == 0 ? 1 : file;
    // A model saved before anything read the file's turn stores 1 (or nothing) for both. Left
    // unsettled, the renderer and the editor take the file's own turn; read as settled, a
    // turned photo would be drawn as stored into its upright frame.
    model->m_orientationSet = model->m_tiffOrientation != 1 || model->m_fileOrientation != 1;
    model->m_editJPEGAsOriginal = coder.decodeBoolForKey(kEditJPEGKey);
    if (coder.error())
        return nullptr;
    return model;
}
