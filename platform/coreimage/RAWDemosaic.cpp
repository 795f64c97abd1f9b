/*
 * Turns a mosaic with one colour sample per pixel into interleaved RGB. demosaicRCD works in
 * passes over per-thread planes: it copies the known samples, measures edge direction, estimates
 * green at red and blue sites, then the opposite colour at those sites, then red and blue at green
 * sites. Each pass reads what earlier ones wrote, so their order is fixed. Small blocks and the
 * 4-pixel frame take plain neighbour averages from bilinearAt instead.
 */
#include "platform/coreimage/RAWDemosaic.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumora::raw {

namespace {

// Added to gradients and ratio denominators so flat or black areas do not divide zero by zero;
// equal gradients then weigh both sides alike.
constexpr float kEps = 1e-5f;
// Floor for the direction statistics: where both fall to it, the direction is 0.5 and neither axis
// is preferred.
constexpr float kEpsSq = 1e-10f;

inline float sq(float v) { return v * v; }
// `a` is the weight of `b`: interp(0.25, 8, 4) is 5.
inline float interp(float a, float b, float c) { return a * (b - c) + c; }

struct Scratch {
    std::vector<float> vh, lpf, pq, hpfA, hpfB, r, g, b;
    void ensure(std::size_t n)
    {
        // Planes only grow, and resize leaves old contents in place, so a pass must not read an
        // element that the current block has not written.
        for (auto* v : {&vh, &lpf, &pq, &hpfA, &hpfB, &r, &g, &b})
            if (v->size() < n)
                v->resize(n);
    }
};

Scratch& scratch()
{
    // One set per thread, kept for the next block. The reference must not be handed to another
    // thread.
    thread_local Scratch s;
    return s;
}

// Bilinear estimate of colour `c` at (row, col) from same-coloured neighbours in the 3 × 3
// window (the pixel itself when it has that colour).
float bilinearAt(const float* cfa, int w, int h, const BayerPattern& p, int row, int col, int c)
{
    if (p.at(row, col) == c)
        return cfa[static_cast<std::ptrdiff_t>(row) * w + col];
    float sum = 0;
    int n = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        const int y = row + dy;
        if (y < 0 || y >= h)
            continue;
        for (int dx = -1; dx <= 1; ++dx) {
            const int x = col + dx;
            if (x < 0 || x >= w || p.at(y, x) != c)
                continue;
            sum += cfa[static_cast<std::ptrdiff_t>(y) * w + x];
            ++n;
        }
    }
    // Dividing by the neighbours found handles the borders: at a red corner, blue has one
    // neighbour and green two. A block too small to hold the colour nearby, such as 1 × 1, gives
    // 0.
    return n ? sum / static_cast<float>(n) : 0.f;
}

void bilinearPixel(const float* cfa, int w, int h, const BayerPattern& p, int row, int col, float* out)
{
    for (int c = 0; c < 3; ++c)
        out[c] = bilinearAt(cfa, w, h, p, row, col, c);
}

} // namespace

BayerPattern BayerPattern::shifted(int row, int col) const
{
    BayerPattern s;
    // at() takes parity only, so offsets of any size work. Shifting {{0, 1}, {1, 2}} by one row
    // gives {{1, 2}, {0, 1}}.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            s.color[r][c] = at(row + r, col + c);
    return s;
}

// `rgb` must hold width × height × 3 floats and not overlap `cfa`, since a pixel's samples are
// still read after its output is written.
void demosaicBilinear(const float* cfa, int width, int height, const BayerPattern& pattern, float* rgb)
{
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            bilinearPixel(cfa, width, height, pattern, row, col, rgb + (static_cast<std::ptrdiff_t>(row) * width + col) * 3);
}

void demosaicRCD(const float* cfa, int width, int height, const BayerPattern& pattern, float* rgb)
{
    // Nine is the 4-pixel frame on both sides plus one interior pixel. Below that, extendRing's
    // clamp would have its lower bound above its upper one.
    if (width < 9 || height < 9) {
        demosaicBilinear(cfa, width, height, pattern, rgb);
        return;
    }
    const int w = width, h = height;
    const std::ptrdiff_t w1 = w, w2 = 2 * w1, w3 = 3 * w1, w4 = 4 * w1;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    Scratch& s = scratch();
    s.ensure(n);
    float* __restrict vhDir = s.vh.data();
    float* __restrict lpf = s.lpf.data();
    float* __restrict pqDir = s.pq.data();
    // These two planes serve twice: first for vertical and horizontal values, then for the two
    // diagonals in step 4.1. vhDir must be finished before they are overwritten.
    float* __restrict hpfV = s.hpfA.data();
    float* __restrict hpfH = s.hpfB.data();
    float* chan[3] = {s.r.data(), s.g.data(), s.b.data()};

    // Known samples into their planes (every other value is computed before it is read).
    for (int row = 0; row < h; ++row) {
        const std::ptrdiff_t base = row * w1;
        // A Bayer row alternates between two colours, so the first two columns settle which planes
        // the whole row fills.
        const int c0 = pattern.at(row, 0), c1 = pattern.at(row, 1);
        float* __restrict p0 = chan[c0] + base;
        float* __restrict p1 = chan[c1] + base;
        const float* __restrict in = cfa + base;
        for (int col = 0; col + 1 < w; col += 2) {
            p0[col] = in[col];
            p1[col + 1] = in[col + 1];
        }
        // With an odd width the pairs miss the last column, whose even index gives it the colour
        // of column 0: for width 9, column 8.
        if (w & 1)
            p0[w - 1] = in[w - 1];
    }

    // Step 1: vertical and horizontal discrimination from squared high-pass colour differences.
    for (int row = 3; row < h - 3; ++row) {
        const float* c = cfa + row * w1;
        float* hv = hpfV + row * w1;
        float* hh = hpfH + row * w1;
        for (int col = 3; col < w - 3; ++col) {
            // The weights 1, −3, −1, 6, −1, −3, 1 sum to zero, so flat areas and even ramps give
            // 0. They reach 3 pixels, hence the loop's limits.
            hv[col] = sq((c[col - w3] - c[col - w1] - c[col + w1] + c[col + w3]) - 3.f * (c[col - w2] + c[col + w2]) +
                         6.f * c[col]);
            hh[col] = sq((c[col - 3] - c[col - 1] - c[col + 1] + c[col + 3]) - 3.f * (c[col - 2] + c[col + 2]) +
                         6.f * c[col]);
        }
    }
    for (int row = 4; row < h - 4; ++row) {
        for (int col = 4; col < w - 4; ++col) {
            const std::ptrdiff_t i = row * w1 + col;
            const float vStat = std::max(kEpsSq, hpfV[i - w1] + hpfV[i] + hpfV[i + w1]);
            const float hStat = std::max(kEpsSq, hpfH[i - 1] + hpfH[i] + hpfH[i + 1]);
            // Near 1 the picture changes mostly vertically, so the horizontal estimate should win.
            // With statistics 0.03 and 0.01 this is 0.75, and interp later gives hEst three
            // quarters of the weight.
            vhDir[i] = vStat / (vStat + hStat);
        }
    }
    // The estimates at rows and columns 4 read their neighbours' directions one further out,
    // where the statistics cannot be formed: those take the nearest direction formed, so
    // nothing reads what an earlier block left in the scratch planes.
    auto extendRing = [&](float* __restrict dir) {
        auto at = [&](int row, int col) -> float& { return dir[row * w1 + col]; };
        for (int col = 3; col <= w - 4; ++col) {
            // Clamping covers the corners: (3, 3) takes the value of (4, 4).
            const int inner = std::clamp(col, 4, w - 5);
            at(3, col) = at(4, inner);
            at(h - 4, col) = at(h - 5, inner);
        }
        for (int row = 4; row <= h - 5; ++row) {
            at(row, 3) = at(row, 4);
            at(row, w - 4) = at(row, w - 5);
        }
    };
    // Must come before step 3, whose diagonal averages at row or column 4 read row or column 3.
    extendRing(vhDir);

    // Step 2: low-pass filter at red and blue sites.
    for (int row = 2; row < h - 2; ++row) {
        // Green is the only odd colour number, so a row that starts with green moves the start one
        // column on, to its first red or blue site.
        for (int col = 2 + (pattern.at(row, 0) & 1); col < w - 2; col += 2) {
            const std::ptrdiff_t i = row * w1 + col;
            // The weights sum to 4, so a flat area of value v gives 4v. No scaling is needed
            // because only ratios of these values are used.
            lpf[i] = cfa[i] + 0.5f * (cfa[i - w1] + cfa[i + w1] + cfa[i - 1] + cfa[i + 1]) +
                     0.25f * (cfa[i - w1 - 1] + cfa[i - w1 + 1] + cfa[i + w1 - 1] + cfa[i + w1 + 1]);
        }
    }

    // Step 3: green at red and blue sites.
    float* __restrict green = chan[1];
    for (int row = 4; row < h - 4; ++row) {
        for (int col = 4 + (pattern.at(row, 0) & 1); col < w - 4; col += 2) {
            const std::ptrdiff_t i = row * w1 + col;
            const float vhC = vhDir[i];
            const float vhN = 0.25f * (vhDir[i - w1 - 1] + vhDir[i - w1 + 1] + vhDir[i + w1 - 1] + vhDir[i + w1 + 1]);
            // Keeps whichever direction is more decided, that is, farther from 0.5: a centre of
            // 0.55 against neighbours at 0.2 gives 0.2.
            const float vhDisc = std::fabs(0.5f - vhC) < std::fabs(0.5f - vhN) ? vhN : vhC;

            // Each gradient reaches 4 pixels its own way, which is why this pass starts at row and
            // column 4.
            const float nGrad = kEps + std::fabs(cfa[i - w1] - cfa[i + w1]) + std::fabs(cfa[i] - cfa[i - w2]) +
                                std::fabs(cfa[i - w1] - cfa[i - w3]) + std::fabs(cfa[i - w2] - cfa[i - w4]);
            const float sGrad = kEps + std::fabs(cfa[i - w1] - cfa[i + w1]) + std::fabs(cfa[i] - cfa[i + w2]) +
                                std::fabs(cfa[i + w1] - cfa[i + w3]) + std::fabs(cfa[i + w2] - cfa[i + w4]);
            const float wGrad = kEps + std::fabs(cfa[i - 1] - cfa[i + 1]) + std::fabs(cfa[i] - cfa[i - 2]) +
                                std::fabs(cfa[i - 1] - cfa[i - 3]) + std::fabs(cfa[i - 2] - cfa[i - 4]);
            const float eGrad = kEps + std::fabs(cfa[i - 1] - cfa[i + 1]) + std::fabs(cfa[i] - cfa[i + 2]) +
                                std::fabs(cfa[i + 1] - cfa[i + 3]) + std::fabs(cfa[i + 2] - cfa[i + 4]);

            const float l = lpf[i];
            // The factor is about 2l / (l + neighbour), scaling the neighbouring green by the
            // change in low-pass brightness. With l = 3 and 1 to the north it is 1 + 2/4 = 1.5.
            const float nEst = cfa[i - w1] * (1.f + (l - lpf[i - w2]) / (kEps + l + lpf[i - w2]));
            const float sEst = cfa[i + w1] * (1.f + (l - lpf[i + w2]) / (kEps + l + lpf[i + w2]));
            const float wEst = cfa[i - 1] * (1.f + (l - lpf[i - 2]) / (kEps + l + lpf[i - 2]));
            const float eEst = cfa[i + 1] * (1.f + (l - lpf[i + 2]) / (kEps + l + lpf[i + 2]));

            // Each estimate is weighted by the opposite side's gradient, so the smoother side
            // counts more: gradients of 1 north and 3 south give 0.75 nEst + 0.25 sEst.
            const float vEst = (sGrad * nEst + nGrad * sEst) / (nGrad + sGrad);
            const float hEst = (wGrad * eEst + eGrad * wEst) / (eGrad + wGrad);
            green[i] = std::max(0.f, interp(vhDisc, hEst, vEst));
        }
    }
    // Green on the 4-pixel frame, bilinearly, so later steps read defined values.
    auto forFrame = [&](auto&& f) {
        for (int row = 0; row < h; ++row) {
            if (row < 4 || row >= h - 4) {
                for (int col = 0; col < w; ++col)
                    f(row, col);
            } else {
                for (int col = 0; col < 4; ++col)
                    f(row, col);
                for (int col = w - 4; col < w; ++col)
                    f(row, col);
            }
        }
    };
    forFrame([&](int row, int col) {
        // Green sites already hold their own sample from the first copy.
        if (pattern.at(row, col) != 1)
            green[row * w1 + col] = bilinearAt(cfa, w, h, pattern, row, col, 1);
    });

    // Step 4.1: diagonal discrimination.
    for (int row = 3; row < h - 3; ++row) {
        const float* c = cfa + row * w1;
        float* hp = hpfV + row * w1;
        float* hq = hpfH + row * w1;
        for (int col = 3; col < w - 3; ++col) {
            // The same filter along the diagonals: hp runs from top left to bottom right, hq from
            // top right to bottom left.
            hp[col] = sq((c[col - w3 - 3] - c[col - w1 - 1] - c[col + w1 + 1] + c[col + w3 + 3]) -
                         3.f * (c[col - w2 - 2] + c[col + w2 + 2]) + 6.f * c[col]);
            hq[col] = sq((c[col - w3 + 3] - c[col - w1 + 1] - c[col + w1 - 1] + c[col + w3 - 3]) -
                         3.f * (c[col - w2 + 2] + c[col + w2 - 2]) + 6.f * c[col]);
        }
    }
    for (int row = 4; row < h - 4; ++row) {
        for (int col = 4; col < w - 4; ++col) {
            const std::ptrdiff_t i = row * w1 + col;
            const float pStat = std::max(kEpsSq, hpfV[i - w1 - 1] + hpfV[i] + hpfV[i + w1 + 1]);
            const float qStat = std::max(kEpsSq, hpfH[i - w1 + 1] + hpfH[i] + hpfH[i + w1 - 1]);
            pqDir[i] = pStat / (pStat + qStat);
        }
    }
    extendRing(pqDir);

    // Step 4.2: red at blue sites and blue at red sites.
    for (int row = 4; row < h - 4; ++row) {
        for (int col = 4 + (pattern.at(row, 0) & 1); col < w - 4; col += 2) {
            const std::ptrdiff_t i = row * w1 + col;
            // Swaps red and blue: 0 becomes 2 and 2 becomes 0. The diagonal neighbours of a red
            // site are blue samples, and the reverse.
            const int c = 2 - pattern.at(row, col);
            float* __restrict rc = chan[c];
            const float pqC = pqDir[i];
            const float pqN = 0.25f * (pqDir[i - w1 - 1] + pqDir[i - w1 + 1] + pqDir[i + w1 - 1] + pqDir[i + w1 + 1]);
            const float pqDisc = std::fabs(0.5f - pqC) < std::fabs(0.5f - pqN) ? pqN : pqC;

            // The colour terms read known samples 1 and 3 steps along the diagonal. The green term
            // reads 2 steps out, which at row 4 lies in the frame filled above.
            const float nwGrad = kEps + std::fabs(rc[i - w1 - 1] - rc[i + w1 + 1]) + std::fabs(rc[i - w1 - 1] - rc[i - w3 - 3]) +
                                 std::fabs(green[i] - green[i - w2 - 2]);
            const float neGrad = kEps + std::fabs(rc[i - w1 + 1] - rc[i + w1 - 1]) + std::fabs(rc[i - w1 + 1] - rc[i - w3 + 3]) +
                                 std::fabs(green[i] - green[i - w2 + 2]);
            const float swGrad = kEps + std::fabs(rc[i + w1 - 1] - rc[i - w1 + 1]) + std::fabs(rc[i + w1 - 1] - rc[i + w3 - 3]) +
                                 std::fabs(green[i] - green[i + w2 - 2]);
            const float seGrad = kEps + std::fabs(rc[i + w1 + 1] - rc[i - w1 - 1]) + std::fabs(rc[i + w1 + 1] - rc[i + w3 + 3]) +
                                 std::fabs(green[i] - green[i + w2 + 2]);

            // Differences from green are interpolated instead of the colour itself, and the site's
            // own green is added back at the end.
            const float nwEst = rc[i - w1 - 1] - green[i - w1 - 1];
            const float neEst = rc[i - w1 + 1] - green[i - w1 + 1];
            const float swEst = rc[i + w1 - 1] - green[i + w1 - 1];
            const float seEst = rc[i + w1 + 1] - green[i + w1 + 1];

            const float pEst = (nwGrad * seEst + seGrad * nwEst) / (nwGrad + seGrad);
            const float qEst = (neGrad * swEst + swGrad * neEst) / (neGrad + swGrad);
            // A negative difference can outweigh green: 0.1 with a difference of −0.2 is stored as
            // 0.
            rc[i] = std::max(0.f, green[i] + interp(pqDisc, qEst, pEst));
        }
    }
    // Red and blue on the frame's red and blue sites.
    forFrame([&](int row, int col) {
        if (pattern.at(row, col) != 1) {
            const int c = 2 - pattern.at(row, col);
            chan[c][row * w1 + col] = bilinearAt(cfa, w, h, pattern, row, col, c);
        }
    });

    // Step 4.3: red and blue at green sites.
    for (int row = 4; row < h - 4; ++row) {
        // Tests column 1 where the earlier passes test column 0, so the start lands on green: if
        // column 1 is green, the row starts at 5.
        for (int col = 4 + (pattern.at(row, 1) & 1); col < w - 4; col += 2) {
            const std::ptrdiff_t i = row * w1 + col;
            const float vhC = vhDir[i];
            const float vhN = 0.25f * (vhDir[i - w1 - 1] + vhDir[i - w1 + 1] + vhDir[i + w1 - 1] + vhDir[i + w1 + 1]);
            const float vhDisc = std::fabs(0.5f - vhC) < std::fabs(0.5f - vhN) ? vhN : vhC;
            const float g0 = green[i];
            const float gN = green[i - w1], gS = green[i + w1], gW = green[i - 1], gE = green[i + 1];
            // Steps over 1, as green is known here.
            for (int c = 0; c <= 2; c += 2) {
                const float* __restrict rc = chan[c];
                // Neighbours 1 and 3 pixels away are red or blue sites, where both colours are now
                // filled: one sampled, the other from step 4.2.
                const float nGrad = kEps + std::fabs(g0 - green[i - w2]) + std::fabs(rc[i - w1] - rc[i + w1]) +
                                    std::fabs(rc[i - w1] - rc[i - w3]);
                const float sGrad = kEps + std::fabs(g0 - green[i + w2]) + std::fabs(rc[i + w1] - rc[i - w1]) +
                                    std::fabs(rc[i + w1] - rc[i + w3]);
                const float wGrad = kEps + std::fabs(g0 - green[i - 2]) + std::fabs(rc[i - 1] - rc[i + 1]) +
                                    std::fabs(rc[i - 1] - rc[i - 3]);
                const float eGrad = kEps + std::fabs(g0 - green[i + 2]) + std::fabs(rc[i + 1] - rc[i - 1]) +
                                    std::fabs(rc[i + 1] - rc[i + 3]);
                const float nEst = rc[i - w1] - gN;
                const float sEst = rc[i + w1] - gS;
                const float wEst = rc[i - 1] - gW;
                const float eEst = rc[i + 1] - gE;
                const float vEst = (nGrad * sEst + sGrad * nEst) / (nGrad + sGrad);
                const float hEst = (eGrad * wEst + wGrad * eEst) / (eGrad + wGrad);
                // Writes green sites while the colour reads touch only red and blue sites, so no
                // result feeds another within this pass.
                chan[c][i] = std::max(0.f, g0 + interp(vhDisc, hEst, vEst));
            }
        }
    }

    // Interleave; the frame gets the bilinear estimate of every colour.
    for (int row = 4; row < h - 4; ++row) {
        float* __restrict out = rgb + row * w1 * 3;
        const std::ptrdiff_t base = row * w1;
        const float* __restrict r = chan[0] + base;
        const float* __restrict g = chan[1] + base;
        const float* __restrict b = chan[2] + base;
        for (int col = 4; col < w - 4; ++col) {
            out[col * 3] = r[col];
            out[col * 3 + 1] = g[col];
            out[col * 3 + 2] = b[col];
        }
    }
    // Reads the mosaic and not the planes, whose red and blue at the frame's green sites were not
    // filled for this block.
    forFrame([&](int row, int col) { bilinearPixel(cfa, w, h, pattern, row, col, rgb + (row * w1 + col) * 3); });
}

} // namespace lumora::raw
