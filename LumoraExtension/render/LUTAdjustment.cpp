/*
 * Applies a colour lookup table to an image through a single LUTFilter. The cube is loaded on
 * first use: cubeData and cubeSize call faultInCubeDataAndSize, which gets it through the shared
 * LUT cache and records whether that worked, and configuredFiltersForRAW builds the filter from
 * the pair. Copying, replacing and decoding carry data and size together. The encoded path is the
 * lasting reference, since a decoded adjustment is set to leave the cube out when it is archived
 * again.
 */
#include "LumoraExtension/render/LUTAdjustment.h"

#include "LumoraExtension/render/LUTReader.h"
#include "LumoraExtension/render/LUTSupport.h"
#include "LumoraExtension/render/RenderRegistration.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSLog.h"

#include <QFileInfo>

LM_REGISTER_CODING_CLASS(LUTAdjustment, Adjustment)

namespace {
const QString kCubeDataAndSizeKey = QStringLiteral("Cube Data and Size");

// Whether two values are the same data object; two nils are.
bool isSameData(const QByteArray& a, const QByteArray& b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    // Compares the buffer's address, not its bytes: implicitly shared copies of one QByteArray
    // match, while equal cubes held in separate buffers do not.
    return a.constData() == b.constData() && a.size() == b.size();
}
} // namespace

// The cube, its size and the two file state flags are not in this table, so copyExtraStateTo,
// replaceParameters and the coder methods have to handle them by hand.
const ParameterTable<LUTAdjustment> LUTAdjustment::kParameters{
    {"amount", "Amount", &LUTAdjustment::m_amount, 1.0},
    {"encodedFilePath", "LUT Encoded File Path", &LUTAdjustment::m_encodedFilePath, QString()},
    {"lutName", "LUT Name", &LUTAdjustment::m_lutName, QString()},
    {"dontEncodeLUTData", "Dont Encode LUT Data", &LUTAdjustment::m_dontEncodeLUTData, true},
};

LUTAdjustment::LUTAdjustment() : Adjustment(QStringLiteral("LUT"))
{
    kParameters.setDefaults(*this);
}

QByteArray LUTAdjustment::cubeData() const
{
    // An empty cube means "not loaded yet", so after a failed load the next call tries again.
    // cubeSize makes the same test, which lets callers ask for either one first.
    if (m_cubeData.isEmpty())
        faultInCubeDataAndSize();
    return m_cubeData;
}

qint64 LUTAdjustment::cubeSize() const
{
    if (m_cubeData.isEmpty())
        faultInCubeDataAndSize();
    return m_cubeSize;
}

void LUTAdjustment::faultInCubeDataAndSize() const
{
    // Without a path the state flags stay untouched, so updateFileDataLoadedState can still settle
    // them.
    if (m_encodedFilePath.isEmpty())
        return;
    LUTSupport& support = LUTSupport::shared();
    const QString path = support.fullPathFromEncodedPath(m_encodedFilePath);
    // Through the cache: every render builds its graph from fresh copies of the edit.
    const LUTReaderPtr reader = path.isEmpty() ? nullptr : support.cachedReaderForFullPath(path);
    // A file that reads but holds no 3D table (a 1D LUT) would show as loaded yet do nothing.
    const bool usable = reader && LUTReader::isValidCube(reader->cubeData(), reader->cubeSize());
    // Data and size change together and only for a valid cube; after a failure the old pair stays
    // and just the state flag tells of it.
    if (usable) {
        m_cubeSize = reader->cubeSize();
        m_cubeData = reader->cubeData();
    }
    m_fileDataLoaded = usable;
    m_fileDataStateSet = true;
}

void LUTAdjustment::updateFileDataLoadedState()
{
    if (m_fileDataStateSet)
        return;
    // cubeData may run faultInCubeDataAndSize, which sets both flags itself; the result worked out
    // here replaces them. Holding a cube is not enough to count as loaded: its file must also
    // exist at the decoded path.
    bool loaded = !m_encodedFilePath.isNull() && !cubeData().isNull();
    if (loaded) {
        const QString path = LUTSupport::shared().fullPathFromEncodedPath(m_encodedFilePath);
        loaded = !path.isEmpty() && QFileInfo::exists(path);
    }
    m_fileDataLoaded = loaded;
    m_fileDataStateSet = true;
}

bool LUTAdjustment::isEqualString(const QString& string1, const QString& string2)
{
    // QString's own comparison takes null and empty as equal. Here they differ: a null name
    // matches another null name but not "".
    if (string1.isNull() || string2.isNull())
        return string1.isNull() && string2.isNull();
    return string1 == string2;
}

QList<CIFilterPtr> LUTAdjustment::configuredFiltersForRAW(bool) const
{
    // Leaving before cubeData is called means that a LUT with no effect does not cause its file to
    // be read.
    if (m_amount == 0)
        return {};
    const QByteArray data = cubeData();
    const qint64 size = cubeSize();
    if (size == 0 || data.isEmpty())
        return {};
    // The panel sets data and size apart; a pair that does not describe one cube never
    // reaches the colour cube.
    if (!LUTReader::isValidCube(data, size)) {
        NSLog(QStringLiteral("LUT adjustment: cube data of %1 bytes does not fit size %2").arg(data.size()).arg(size));
        return {};
    }
    ensureRenderClassesRegistered();
    QList<CIFilterPtr> filters;
    appendFilter(filters, QStringLiteral("LUTFilter"),
                 {{QStringLiteral("inputAmount"), m_amount},
                  {QStringLiteral("inputCubeSize"), static_cast<int>(size)},
                  {QStringLiteral("inputCubeData"), data}});
    return filters;
}

QList<CIFilterPtr> LUTAdjustment::configuredFiltersForImage(const CIImagePtr&, bool isRAW, bool, double) const
{
    // For RAW the LUT is left to configuredLinearFilters, which returns the same filter; answering
    // it here too would offer it twice.
    if (isRAW)
        return {};
    return configuredFiltersForRAW(false);
}

QList<CIFilterPtr> LUTAdjustment::configuredLinearFilters() const { return configuredFiltersForRAW(true); }

void LUTAdjustment::replaceParameters(const Adjustment& other)
{
    Adjustment::replaceParameters(other);
    // The exact class is required, which is also what makes the static_cast below valid; another
    // kind of adjustment gets only the base class handling.
    if (typeid(other) != typeid(*this))
        return;
    const auto& lut = static_cast<const LUTAdjustment&>(other);
    m_cubeData = lut.m_cubeData;
    m_cubeSize = lut.m_cubeSize;
    // Must be cleared first, as updateFileDataLoadedState returns at once while the state counts
    // as set.
    m_fileDataStateSet = false;
    updateFileDataLoadedState();
}

AdjustmentPtr LUTAdjustment::copyForStoredEdit() const
{
    const auto copy = std::static_pointer_cast<LUTAdjustment>(this->copy());
    // Changed on the copy alone. The copy still holds the cube in memory, but encoding it leaves
    // the cube out.
    copy->m_dontEncodeLUTData = true;
    return copy;
}

void LUTAdjustment::copyExtraStateTo(Adjustment& copy) const
{
    auto& target = static_cast<LUTAdjustment&>(copy);
    // QByteArray shares its buffer on assignment, so this is cheap for large cubes and isSameData
    // still sees the copy's cube as the same one.
    target.m_cubeData = m_cubeData;
    target.m_cubeSize = m_cubeSize;
    target.m_fileDataLoaded = m_fileDataLoaded;
    target.m_fileDataStateSet = m_fileDataStateSet;
}

QString LUTAdjustment::description() const
{
    // Prints the members directly instead of calling cubeData, so describing an adjustment does
    // not load its file; a cube not loaded yet shows length 0.
    return QStringLiteral("%1 amount = %2, dont store data = %3, cube data length = %4, size = %5, path = %6 (name = %7)")
        .arg(Adjustment::description())
        .arg(m_amount, 0, 'f', 2)
        .arg(m_dontEncodeLUTData ? 1 : 0)
        .arg(m_cubeData.size())
        .arg(m_cubeSize)
        .arg(m_encodedFilePath.isNull() ? QStringLiteral("(null)") : m_encodedFilePath,
             m_lutName.isNull() ? QStringLiteral("(null)") : m_lutName);
}

bool LUTAdjustment::isEqual(const NSObject* other) const
{
    const auto* lut = dynamic_cast<const LUTAdjustment*>(other);
    if (!lut)
        return false;
    if (lut->applied() != applied() || lut->name() != name())
        return false;
    if (!(lut->m_amount == m_amount))
        return false;
    // The accessors may load either cube from its file, so the cheaper comparisons come first. The
    // flag for storing the cube takes no part in equality.
    if (!isSameData(cubeData(), lut->cubeData()) || cubeSize() != lut->cubeSize())
        return false;
    return isEqualString(m_encodedFilePath, lut->m_encodedFilePath) && isEqualString(m_lutName, lut->m_lutName);
}

void LUTAdjustment::encodeWithCoder(NSCoder& coder) const
{
    Adjustment::encodeWithCoder(coder);
    // The cube as it is held: encoding never loads it.
    if (!m_dontEncodeLUTData)
        coder.encodeObject(QVariant(LUTReader::compressedCubeData(m_cubeData, m_cubeSize)), kCubeDataAndSizeKey);
}

bool LUTAdjustment::decodeWithCoder(NSCoder& coder)
{
    if (!Adjustment::decodeWithCoder(coder))
        return false;
    QByteArray cube;
    qint64 size = 0;
    if (!m_dontEncodeLUTData) {
        const QVariant archived = coder.decodeObjectOfClass(QStringLiteral("NSData"), kCubeDataAndSizeKey);
        if (coder.error())
            return false;
        // A missing entry or one of the wrong type fails the whole decode, unlike bytes that are
        // present but cannot be decompressed.
        if (!archived.isValid()) {
            failParameterDecoding(coder, kCubeDataAndSizeKey, QStringLiteral("missing while the cube is stored"));
            return false;
        }
        if (archived.metaType().id() != QMetaType::QByteArray) {
            failParameterDecoding(coder, kCubeDataAndSizeKey, QStringLiteral("not data"));
            return false;
        }
        const QByteArray bytes = archived.toByteArray();
        if (LUTReader::decompressData(&bytes, &cube, &size)) {
            m_fileDataLoaded = true;
            m_fileDataStateSet = true;
        } else {
            // Damaged cube data costs only the copy: the cube comes from its file instead.
            NSLog(QStringLiteral("LUT adjustment: the stored cube of %1 cannot be read; using its file")
                      .arg(m_encodedFilePath.isNull() ? QStringLiteral("(null)") : m_encodedFilePath));
            // Clears anything the failed attempt left behind; the empty cube is what makes
            // cubeData turn to the file later.
            cube = QByteArray();
            size = 0;
        }
    }
    // Assigned only after the checks, so a failed decode leaves the held pair alone. When no cube
    // was archived this empties it, and the first use loads it.
    m_cubeData = cube;
    m_cubeSize = size;
    // What arrived with its cube is archived again without it.
    m_dontEncodeLUTData = true;
    return true;
}
