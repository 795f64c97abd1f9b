#pragma once

namespace lumora::test {

/// Which stored pixel (x, y) a picture of stored size w × h shows at upright pixel (X, Y) of
/// EXIF orientation o, rows counted from the top, as the tag defines it (for 6 the stored
/// first row is the right-hand column and the stored first column the top row). Written from
/// the tag's definition, apart from the code under test.
inline void storedPixelShownAt(int o, int X, int Y, int w, int h, int* x, int* y)
{
    *x = X;
    *y = Y;
    switch (o) {
    case 2: *x = w - 1 - X; break;
    case 3: *x = w - 1 - X; *y = h - 1 - Y; break;
    case 4: *y = h - 1 - Y; break;
    case 5: *x = Y; *y = X; break;
    case 6: *x = Y; *y = h - 1 - X; break;
    case 7: *x = w - 1 - Y; *y = h - 1 - X; break;
    case 8: *x = w - 1 - Y; *y = X; break;
    default: break;
    }
}

} // namespace lumora::test
