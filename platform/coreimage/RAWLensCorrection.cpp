#include "platform/coreimage/RAWLensCorrection.h"

#include "platform/coreimage/CINode.h"
#include "platform/coreimage/CIEvaluator.h"
#include "platform/coreimage/CIPixelPairs.h"
#include "platform/coreimage/CISamplerView.h"
#include "platform/foundation/NSLog.h"

#include <lensfun/lensfun.h>

#include <QByteArray>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace lumora::raw {

namespace {

using Database = std::shared_ptr<lfDatabase>;

std::mutex g_databaseMutex;
Database g_database;     // loaded lazily; reset when the folder changes
bool g_loadTried = false;
QString g_folder;        // empty: the system's database

// Under g_databaseMutex.
Database database()
{
    if (g_loadTried)
        return g_database;
    g_loadTried = true;
    Database db(new lfDatabase(), [](lfDatabase* d) { delete d; });
    bool loaded = false;
    if (g_folder.isEmpty()) {
        const lfError status = db->Load();
        loaded = status == LF_NO_ERROR;
        if (!loaded)
            NSLog(QStringLiteral("CIRAWFilter: the lens database cannot be loaded (error %1); lens correction is off")
                      .arg(static_cast<int>(status)));
    } else {
        loaded = db->LoadDirectory(g_folder.toLocal8Bit().constData());
        if (!loaded)
            NSLog(QStringLiteral("CIRAWFilter: no lens database could be read from '%1'; lens correction is off")
                      .arg(g_folder));
    }
    // A database whose files held no camera is as good as none.
    if (loaded) {
        const lfCamera* const* cameras = db->GetCameras();
        if (!cameras || !cameras[0]) {
            NSLog(QStringLiteral("CIRAWFilter: the lens database holds no cameras; lens correction is off"));
            loaded = false;
        }
    }
    g_database = loaded ? db : nullptr;
    return g_database;
}

QByteArray utf8(const QString& s) { return s.trimmed().toUtf8(); }

} // namespace

// A modifier for one image size, and lensfun's points for the output rectangles rendered
// with it: the same rectangles come back in every frame of a slider drag upstream, and
// their points never change.
struct LensGeometry {
    std::shared_ptr<const lfModifier> modifier;

    /// An output rectangle in the frame of an image whose left edge and top row are at
    /// `x0`, `top`.
    struct Key {
        CIEngine::PixelRect rect;
        double x0 = 0, top = 0;
        bool operator==(const Key&) const = default;
    };
    /// The `floats` points of rectangle `key`'s grid rows (made into place by `make` the
    /// first time), or null once the kept points reach their bound.
    template <class Make>
    std::shared_ptr<const std::vector<float>> grid(const Key& key, std::size_t floats, Make&& make) const
    {
        {
            std::lock_guard lock(mutex);
            for (const GridEntry& e : grids)
                if (e.key == key)
                    return e.points;
            if (bytes + floats * sizeof(float) > kKeptBytes)
                return nullptr;
        }
        // Made outside the lock; two threads on the same rectangle make the same floats.
        auto points = std::make_shared<std::vector<float>>(floats);
        make(points->data());
        std::lock_guard lock(mutex);
        for (const GridEntry& e : grids)
            if (e.key == key)
                return e.points;
        if (bytes + floats * sizeof(float) > kKeptBytes)
            return points;
        grids.push_back({key, points});
        bytes += floats * sizeof(float);
        return points;
    }

    /// What rectangle `key` reads (worked out by `find` the first time).
    template <class Find>
    CGRect region(const Key& key, Find&& find) const
    {
        {
            std::lock_guard lock(mutex);
            for (const RegionEntry& e : regions)
                if (e.key == key)
                    return e.region;
        }
        const CGRect region = find();
        std::lock_guard lock(mutex);
        if (regions.size() < kKeptRegions)
            regions.push_back({key, region});
        return region;
    }

private:
    static constexpr std::size_t kKeptRegions = 1024;
    struct RegionEntry {
        Key key;
        CGRect region;
    };
    mutable std::vector<RegionEntry> regions;
    // A screen-sized development's rectangles take about 14 MB.
    static constexpr std::size_t kKeptBytes = std::size_t(32) << 20;
    struct GridEntry {
        Key key;
        std::shared_ptr<const std::vector<float>> points;
    };
    mutable std::mutex mutex;
    mutable std::vector<GridEntry> grids;
    mutable std::size_t bytes = 0;
};

class LensProfile {
public:
    Database db;
    const lfLens* lens = nullptr;
    float crop = 1.f;
    float focal = 0.f;
    float aperture = 0.f;
    float distance = 1000.f;
    QString name;

    /// The modifier for an image of `width` × `height` pixels; a few sizes are kept (the
    /// screen, thumbnails and the export ask for different ones).
    std::shared_ptr<const LensGeometry> modifier(int width, int height) const
    {
        std::lock_guard lock(m_mutex);
        for (const Entry& e : m_modifiers)
            if (e.width == width && e.height == height)
                return e.modifier;
        auto mod = std::shared_ptr<lfModifier>(new lfModifier(lens, crop, width, height),
                                               [db = db](lfModifier* m) { delete m; });
        const int flags = LF_MODIFY_TCA | LF_MODIFY_VIGNETTING | LF_MODIFY_DISTORTION | LF_MODIFY_SCALE;
        mod->Initialize(lens, LF_PF_F32, focal, aperture, distance, 0.f, lens->Type, flags, false);
        auto geometry = std::make_shared<LensGeometry>();
        geometry->modifier = std::move(mod);
        m_modifiers.insert(m_modifiers.begin(), Entry{width, height, std::move(geometry)});
        if (m_modifiers.size() > 4)
            m_modifiers.pop_back();
        return m_modifiers.front().modifier;
    }

private:
    struct Entry {
        int width;
        int height;
        std::shared_ptr<const LensGeometry> modifier;
    };
    mutable std::mutex m_mutex;
    mutable std::vector<Entry> m_modifiers;
};

LensProfilePtr findLensProfile(const LensShot& shot)
{
    if (shot.cameraMake.trimmed().isEmpty() || shot.cameraModel.trimmed().isEmpty())
        return nullptr;
    std::lock_guard lock(g_databaseMutex);
    Database db = database();
    if (!db)
        return nullptr;
    const QByteArray make = utf8(shot.cameraMake), model = utf8(shot.cameraModel);
    const lfCamera** cameras = db->FindCamerasExt(make.constData(), model.constData());
    if (!cameras)
        return nullptr;
    const lfCamera* camera = cameras[0];
    lf_free(cameras);
    if (!camera)
        return nullptr;

    const lfLens* lens = nullptr;
    const QByteArray lensModel = utf8(shot.lensModel), lensMake = utf8(shot.lensMake);
    if (!lensModel.isEmpty()) {
        if (const lfLens** lenses =
                db->FindLenses(camera, lensMake.isEmpty() ? nullptr : lensMake.constData(), lensModel.constData())) {
            lens = lenses[0];
            lf_free(lenses);
        }
    } else {
        // A camera that does not name its lens: only a fixed lens, the one lens of the
        // camera's own mount, is a match.
        lfLens wanted;
        if (camera->Mount)
            wanted.AddMount(camera->Mount);
        wanted.CropFactor = camera->CropFactor;
        if (const lfLens** lenses = camera->Mount ? db->FindLenses(&wanted) : nullptr) {
            if (lenses[0] && !lenses[1])
                lens = lenses[0];
            lf_free(lenses);
        }
    }
    if (!lens)
        return nullptr;
    const bool calibrated = (lens->CalibDistortion && lens->CalibDistortion[0]) ||
                            (lens->CalibTCA && lens->CalibTCA[0]) ||
                            (lens->CalibVignetting && lens->CalibVignetting[0]);
    if (!calibrated)
        return nullptr;

    auto profile = std::make_shared<LensProfile>();
    profile->db = db;
    profile->lens = lens;
    profile->crop = camera->CropFactor > 0 ? camera->CropFactor : lens->CropFactor;
    // Without EXIF values the lens's shortest focal length and widest aperture stand in.
    profile->focal = static_cast<float>(shot.focalLength > 0 ? shot.focalLength : std::max(lens->MinFocal, 1.f));
    profile->aperture = static_cast<float>(shot.aperture > 0 ? shot.aperture : std::max(lens->MinAperture, 1.f));
    profile->distance = static_cast<float>(shot.distance > 0 ? shot.distance : 1000.0);
    profile->name = QStringLiteral("%1 %2").arg(QString::fromUtf8(lf_mlstr_get(lens->Maker)),
                                               QString::fromUtf8(lf_mlstr_get(lens->Model)));
    return profile;
}

QString lensProfileName(const LensProfilePtr& profile) { return profile ? profile->name : QString(); }

void setLensDatabaseFolder(const QString& folder)
{
    std::lock_guard lock(g_databaseMutex);
    g_folder = folder;
    g_database.reset();
    g_loadTried = false;
}

namespace {

using CIEngine::Evaluator;
using CIEngine::PixelRect;
using CIEngine::TileBuffer;
using CIEngine::TileView;

// GCC 12's AVX-512 intrinsics start results from an undefined register, which it then
// reports as maybe uninitialised where they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// A gather whose lanes start from zero: the plain form starts from an undefined register,
// which GCC warns about.
__attribute__((target("arch=x86-64-v4"), optimize("fp-contract=off"))) inline __m512 gathered(__m512i index, const float* base)
{
    return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), 0xFFFF, index, base, 4);
}

// The sampling of one output row, four pixels at a time (a register holds their sixteen
// channels), for the runs whose points all fall inside the block with their four
// neighbours (the common case): the same arithmetic as the pixel-by-pixel form below,
// each lane with its own channel's point (alpha with green's). Where a pixel's three
// points share their four neighbours (the colours part by less than a pixel there), its
// neighbours are four plain loads; otherwise each lane gathers its own.
// Answers where the pixel-by-pixel form takes over: the first run of four that does not
// fit (points near the block's edge), or the row's tail.
__attribute__((target("arch=x86-64-v4"), optimize("fp-contract=off"))) int lensRowWide(float* __restrict dst, const float* __restrict mixed,
                                                          const CISamplerView& sampler, float x0, float top,
                                                          float lastX, float lastY, int w)
{
    // Pixel k's lanes 4k … 4k + 3 take red's, green's, blue's and green's point from its six
    // coordinates (u, v per colour).
    const __m512i pickU = _mm512_setr_epi32(0, 2, 4, 2, 6, 8, 10, 8, 12, 14, 16, 14, 18, 20, 22, 20);
    const __m512i pickV = _mm512_add_epi32(pickU, _mm512_set1_epi32(1));
    const __m512i channel = _mm512_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
    const __m512i firstLane = _mm512_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
    const __m512 zero = _mm512_setzero_ps(), maxU = _mm512_set1_ps(lastX), maxV = _mm512_set1_ps(lastY);
    const __m512 vx0 = _mm512_set1_ps(x0), vtop = _mm512_set1_ps(top);
    const std::ptrdiff_t rowStep = sampler.stride;
    const __m512i stride = _mm512_set1_epi32(static_cast<int>(rowStep));
    const __m512i right = _mm512_set1_epi32(4);
    const float* data = sampler.data;
    alignas(64) int cells[16];
    int i = 0;
    for (; i + 4 <= w; i += 4) {
        const float* m = mixed + 6 * i;
        const __m512 low = _mm512_loadu_ps(m), high = _mm512_maskz_loadu_ps(0x00FF, m + 16);
        const __m512 u = _mm512_add_ps(vx0, _mm512_permutex2var_ps(low, pickU, high));
        const __m512 v = _mm512_sub_ps(vtop, _mm512_permutex2var_ps(low, pickV, high));
        const __mmask16 ok = _mm512_cmp_ps_mask(u, zero, _CMP_GE_OQ) & _mm512_cmp_ps_mask(v, zero, _CMP_GE_OQ) &
                             _mm512_cmp_ps_mask(u, maxU, _CMP_LT_OQ) & _mm512_cmp_ps_mask(v, maxV, _CMP_LT_OQ);
        if (ok != 0xFFFF)
            break;
        const __m512i bx = _mm512_maskz_cvttps_epi32(0xFFFF, u), by = _mm512_maskz_cvttps_epi32(0xFFFF, v);
        const __m512 tx = _mm512_sub_ps(u, _mm512_cvtepi32_ps(bx)), ty = _mm512_sub_ps(v, _mm512_cvtepi32_ps(by));
        const __m512i cell = _mm512_add_epi32(_mm512_mullo_epi32(by, stride), _mm512_slli_epi32(bx, 2));
        __m512 p00, p10, p01, p11;
        if (_mm512_cmpeq_epi32_mask(cell, _mm512_permutexvar_epi32(firstLane, cell)) == 0xFFFF) {
            _mm512_store_si512(cells, cell);
            const auto four = [&](std::ptrdiff_t offset) {
                __m512 r = _mm512_castps128_ps512(_mm_loadu_ps(data + cells[0] + offset));
                r = _mm512_insertf32x4(r, _mm_loadu_ps(data + cells[4] + offset), 1);
                r = _mm512_insertf32x4(r, _mm_loadu_ps(data + cells[8] + offset), 2);
                return _mm512_insertf32x4(r, _mm_loadu_ps(data + cells[12] + offset), 3);
            };
            p00 = four(0);
            p10 = four(4);
            p01 = four(rowStep);
            p11 = four(rowStep + 4);
        } else {
            const __m512i at = _mm512_add_epi32(cell, channel), up = _mm512_add_epi32(at, stride);
            p00 = gathered(at, data);
            p10 = gathered(_mm512_add_epi32(at, right), data);
            p01 = gathered(up, data);
            p11 = gathered(_mm512_add_epi32(up, right), data);
        }
        const __m512 bottom = _mm512_add_ps(p00, _mm512_mul_ps(_mm512_sub_ps(p10, p00), tx));
        const __m512 upper = _mm512_add_ps(p01, _mm512_mul_ps(_mm512_sub_ps(p11, p01), tx));
        _mm512_storeu_ps(dst + 4 * i, _mm512_add_ps(bottom, _mm512_mul_ps(_mm512_sub_ps(upper, bottom), ty)));
    }
    return i;
}
#pragma GCC diagnostic pop

// One output pixel whose three points lie inside the block's inner part (the common case),
// its four channels blended in one register, each lane with its own point's weights (alpha
// with green's), in the operations of the per-channel form below, so both give the same
// floats: one blend for all when the points share their four neighbours (the colours part
// by less than a pixel there), one per colour otherwise. False, with nothing written, when
// a point lies outside.
inline bool lensPixelTogether(float* __restrict dst, const float* __restrict mixed, const CISamplerView& sampler,
                              __m128 x0, __m128 top, __m128 lastX, __m128 lastY)
{
    const __m128 a = _mm_loadu_ps(mixed);     // red u, v, green u, v
    const __m128 b = _mm_loadu_ps(mixed + 2); // green u, v, blue u, v
    const __m128 u = _mm_add_ps(x0, _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 2, 2, 0)));
    const __m128 v = _mm_sub_ps(top, _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 3, 3, 1)));
    const __m128 zero = _mm_setzero_ps();
    const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(u, zero), _mm_cmpge_ps(v, zero)),
                                     _mm_and_ps(_mm_cmplt_ps(u, lastX), _mm_cmplt_ps(v, lastY)));
    if (_mm_movemask_ps(inside) != 0xF)
        return false;
    const __m128i bx = _mm_cvttps_epi32(u), by = _mm_cvttps_epi32(v);
    const __m128 tx = _mm_sub_ps(u, _mm_cvtepi32_ps(bx)), ty = _mm_sub_ps(v, _mm_cvtepi32_ps(by));
    auto blendAt = [&](int x, int y) {
        const float* p00 = sampler.data + y * sampler.stride + x * 4;
        const float* p01 = p00 + sampler.stride;
        const __m128 q00 = _mm_loadu_ps(p00), q10 = _mm_loadu_ps(p00 + 4);
        const __m128 q01 = _mm_loadu_ps(p01), q11 = _mm_loadu_ps(p01 + 4);
        const __m128 bottom = _mm_add_ps(q00, _mm_mul_ps(_mm_sub_ps(q10, q00), tx));
        const __m128 upper = _mm_add_ps(q01, _mm_mul_ps(_mm_sub_ps(q11, q01), tx));
        return _mm_add_ps(bottom, _mm_mul_ps(_mm_sub_ps(upper, bottom), ty));
    };
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(bx, _mm_shuffle_epi32(bx, 0)),
                                       _mm_cmpeq_epi32(by, _mm_shuffle_epi32(by, 0)));
    if (_mm_movemask_epi8(same) == 0xFFFF) {
        _mm_storeu_ps(dst, blendAt(_mm_cvtsi128_si32(bx), _mm_cvtsi128_si32(by)));
        return true;
    }
    alignas(16) int ix[4], iy[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(ix), bx);
    _mm_store_si128(reinterpret_cast<__m128i*>(iy), by);
    // Red's lane from red's blend, blue's from blue's, green and alpha from green's.
    const __m128 red = _mm_castsi128_ps(_mm_setr_epi32(-1, 0, 0, 0));
    const __m128 blue = _mm_castsi128_ps(_mm_setr_epi32(0, 0, -1, 0));
    const __m128 mixedLanes = _mm_or_ps(_mm_and_ps(red, blendAt(ix[0], iy[0])), _mm_and_ps(blue, blendAt(ix[2], iy[2])));
    _mm_storeu_ps(dst, _mm_or_ps(mixedLanes, _mm_andnot_ps(_mm_or_ps(red, blue), blendAt(ix[1], iy[1]))));
    return true;
}

// Resamples its input where the lens put each colour: lensfun answers, for every output
// pixel, the input point of red, green and blue; vignetting is lifted on the input first,
// at the input's own positions. Rows of lensfun's coordinates run top to bottom from the
// frame's corner; ours go up from the extent's origin.
class LensNode final : public CIEngine::Node {
public:
    LensNode(CIEngine::NodePtr input, CGRect extent, std::shared_ptr<const LensGeometry> geometry)
        : Node(extent, {std::move(input)}), m_geometry(std::move(geometry)), m_modifier(m_geometry->modifier),
          m_x0(extent.origin.x), m_top(extent.origin.y + extent.size.height - 1.0)
    {
    }

    CGRect regionOfInterest(std::size_t, const CGRect& rect) const override
    {
        const PixelRect r = CIEngine::pixelRectCovering(CGRectIntersection(rect, extent()));
        if (r.isEmpty())
            return CGRectNull;
        return m_geometry->region({r, m_x0, m_top}, [&] { return frameRegion(r); });
    }

private:
    // The frame of the rectangle bounds what it reads: radial models map it outward or
    // inward as a whole.
    CGRect frameRegion(const PixelRect& r) const
    {
        std::vector<float> coords;
        double minU = 1e30, minV = 1e30, maxU = -1e30, maxV = -1e30;
        auto take = [&](float xu, float yu, int w, int h) {
            coords.resize(static_cast<std::size_t>(w) * h * 6);
            if (!m_modifier->ApplySubpixelGeometryDistortion(xu, yu, w, h, coords.data())) {
                for (int i = 0; i < w * h; ++i)
                    for (int c = 0; c < 3; ++c) {
                        coords[6 * i + 2 * c] = xu + static_cast<float>(i % w);
                        coords[6 * i + 2 * c + 1] = yu + static_cast<float>(i / w);
                    }
            }
            for (std::size_t i = 0; i < coords.size(); i += 2) {
                minU = std::min(minU, double(coords[i]));
                maxU = std::max(maxU, double(coords[i]));
                minV = std::min(minV, double(coords[i + 1]));
                maxV = std::max(maxV, double(coords[i + 1]));
            }
        };
        const float left = static_cast<float>(r.x - m_x0), right = static_cast<float>(r.maxX() - 1 - m_x0);
        const float top = static_cast<float>(m_top - (r.maxY() - 1)), bottom = static_cast<float>(m_top - r.y);
        take(left, top, r.width, 1);
        take(left, bottom, r.width, 1);
        take(left, top, 1, r.height);
        take(right, top, 1, r.height);
        // Back to working coordinates (pixel centres at +0.5), with a pixel for filtering.
        const double x0 = m_x0 + minU - 1.0, x1 = m_x0 + maxU + 2.0;
        const double y0 = m_top - maxV - 1.0, y1 = m_top - minV + 2.0;
        return CGRectMake(std::floor(x0), std::floor(y0), std::ceil(x1) - std::floor(x0), std::ceil(y1) - std::floor(y0));
    }

public:
    void render(const Evaluator& evaluator, const TileView& out) const override
    {
        const Node* input = inputs().front().get();
        const PixelRect needed = CIEngine::pixelRectCovering(regionOfInterest(0, CIEngine::cgRect(out.rect)))
                                     .grown(1)
                                     .intersected(input->domain());
        if (needed.isEmpty()) {
            out.clear();
            return;
        }
        TileBuffer block(needed);
        const TileView src = block.view();
        evaluator.evaluate(input, src);
        const int roles = LF_CR_4(RED, GREEN, BLUE, UNKNOWN);
        for (int y = needed.y; y < needed.maxY(); ++y)
            m_modifier->ApplyColorModification(src.row(y), static_cast<float>(needed.x - m_x0),
                                               static_cast<float>(m_top - y), needed.width, 1, roles,
                                               static_cast<int>(needed.width * 4 * sizeof(float)));
        const CISamplerView sampler{src.data, src.stride, needed.x, needed.y, needed.width, needed.height, true};
        // Lensfun's points for every eighth row (and the last); the rows between take them
        // linearly. The distortion field bends by a few thousandths of a pixel over eight
        // rows, and lensfun's per-pixel work is most of this stage's time.
        const int w = out.rect.width;
        const std::size_t rowFloats = static_cast<std::size_t>(w) * 6;
        // Gathers index the block with 32-bit offsets.
        const bool wide = CIEngine::hasX86V4() && src.stride * (needed.height + 1) < (std::ptrdiff_t(1) << 30);
        const float xu = static_cast<float>(out.rect.x - m_x0);
        constexpr int kStep = 8;
        const int lastRow = out.rect.maxY() - 1;
        thread_local std::vector<int> gridYs;
        gridYs.assign(1, out.rect.y);
        for (int high = std::min(out.rect.y + kStep, lastRow);; high = std::min(high + kStep, lastRow)) {
            gridYs.push_back(high);
            if (high >= lastRow)
                break;
        }
        const std::size_t gridRows = gridYs.size();
        auto makeGrid = [&](float* into) {
            for (std::size_t g = 0; g < gridRows; ++g, into += rowFloats) {
                const float yu = static_cast<float>(m_top - gridYs[g]);
                if (!m_modifier->ApplySubpixelGeometryDistortion(xu, yu, w, 1, into))
                    for (int i = 0; i < w; ++i)
                        for (int c = 0; c < 3; ++c) {
                            into[6 * i + 2 * c] = xu + static_cast<float>(i);
                            into[6 * i + 2 * c + 1] = yu;
                        }
            }
        };
        const std::shared_ptr<const std::vector<float>> kept = m_geometry->grid({out.rect, m_x0, m_top}, gridRows * rowFloats, makeGrid);
        thread_local std::vector<float> coords;
        coords.resize(kept ? rowFloats : rowFloats * (gridRows + 1));
        float* mixed = coords.data(); // this row
        if (!kept)
            makeGrid(mixed + rowFloats);
        const float* grid = kept ? kept->data() : mixed + rowFloats;
        std::size_t g = 0;
        int lowY = gridYs[0], highY = gridYs[1];
        for (int y = out.rect.y; y < out.rect.maxY(); ++y) {
            if (y > highY) {
                ++g;
                lowY = highY;
                highY = gridYs[g + 1];
            }
            const float* below = grid + g * rowFloats; // grid row at or below y
            const float* above = below + rowFloats;    // the next grid row
            const float t = highY > lowY ? static_cast<float>(y - lowY) / static_cast<float>(highY - lowY) : 0.f;
            for (std::size_t k = 0; k < rowFloats; ++k)
                mixed[k] = below[k] + t * (above[k] - below[k]);
            float* dst = out.row(y);
            const float x0 = static_cast<float>(m_x0 - sampler.x0), top = static_cast<float>(m_top - sampler.y0);
            const float lastX = static_cast<float>(sampler.width - 1), lastY = static_cast<float>(sampler.height - 1);
            int i = 0;
            if (wide)
                i = lensRowWide(dst, mixed, sampler, x0, top, lastX, lastY, w);
            const __m128 x0s = _mm_set1_ps(x0), tops = _mm_set1_ps(top);
            const __m128 lastXs = _mm_set1_ps(lastX), lastYs = _mm_set1_ps(lastY);
            for (; i < w; ++i) {
                if (lensPixelTogether(dst + 4 * i, mixed + 6 * i, sampler, x0s, tops, lastXs, lastYs))
                    continue;
                for (int c = 0; c < 3; ++c) {
                    // Block coordinates of the point, pixel centres at whole numbers.
                    const float u = x0 + mixed[6 * i + 2 * c], v = top - mixed[6 * i + 2 * c + 1];
                    if (u >= 0.f && v >= 0.f && u < lastX && v < lastY) {
                        // One channel of the four neighbours, the common case; the point is
                        // not negative, so truncation is its floor (no call to floor).
                        const int bx = static_cast<int>(u), by = static_cast<int>(v);
                        const float tx = u - static_cast<float>(bx), ty = v - static_cast<float>(by);
                        const float* p00 = sampler.data + by * sampler.stride + bx * 4 + c;
                        const float* p01 = p00 + sampler.stride;
                        const float bottom = p00[0] + (p00[4] - p00[0]) * tx;
                        const float upper = p01[0] + (p01[4] - p01[0]) * tx;
                        dst[4 * i + c] = bottom + (upper - bottom) * ty;
                        if (c == 1) {
                            const float a0 = p00[2] + (p00[6] - p00[2]) * tx, a1 = p01[2] + (p01[6] - p01[2]) * tx;
                            dst[4 * i + 3] = a0 + (a1 - a0) * ty;
                        }
                    } else {
                        float px[4];
                        sampler.sample(static_cast<float>(m_x0 + mixed[6 * i + 2 * c] + 0.5),
                                       static_cast<float>(m_top - mixed[6 * i + 2 * c + 1] + 0.5), px);
                        dst[4 * i + c] = px[c];
                        if (c == 1)
                            dst[4 * i + 3] = px[3];
                    }
                }
            }
        }
    }

private:
    std::shared_ptr<const LensGeometry> m_geometry;
    std::shared_ptr<const lfModifier> m_modifier;
    double m_x0;
    double m_top; // working y of lensfun's row 0
};

} // namespace

CIImagePtr applyLensCorrection(const CIImagePtr& image, const LensProfilePtr& profile)
{
    if (!image || !profile)
        return image;
    const CGRect extent = image->extent();
    if (CGRectIsNull(extent) || CGRectIsInfinite(extent) || CGRectIsEmpty(extent))
        return image;
    const int width = static_cast<int>(std::lround(extent.size.width));
    const int height = static_cast<int>(std::lround(extent.size.height));
    if (width < 2 || height < 2)
        return image;
    auto modifier = profile->modifier(width, height);
    return CIImage::imageWithNode(std::make_shared<LensNode>(image->node(), extent, std::move(modifier)),
                                  image->properties());
}

} // namespace lumora::raw
