#pragma once

#include <array>
#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

/// Parser of the text form of a ".cube" LUT. Owned by whoever makes it; not thread-safe.
class CubeLUT {
public:
    /// Load results; any value but OK means the tables are not to be used.
    enum LUTState : int {
        OK = 0,
        NotInitialized = 1,
        ReadError = 10,
        PrematureEndOfFile = 12,
        LineError = 13,
        UnknownOrRepeatedKeyword = 20,
        TitleMissingQuote = 21,
        DomainBoundsReversed = 22,
        LUTSizeOutOfRange = 23,
        CouldNotParseTableData = 24,
    };

    using tableRow = std::array<float, 3>;

    int status = NotInitialized;
    std::string title;
    tableRow domainMin{0.0f, 0.0f, 0.0f};
    tableRow domainMax{1.0f, 1.0f, 1.0f};
    std::vector<tableRow> LUT1D;
    /// size³ rows in file order: red varies fastest, then green, then blue. Use `at`.
    std::vector<tableRow> LUT3D;
    /// Edge length of the 3D table, 0 when there is none.
    std::size_t LUT3DSize = 0;

    /// Row [red][green][blue] of the 3D table.
    const tableRow& at(std::size_t r, std::size_t g, std::size_t b) const
    {
        return LUT3D[r + LUT3DSize * (g + LUT3DSize * b)];
    }

    /// Parses the whole stream; answers and keeps the status. Values outside the domain or
    /// outside 0..1 are kept as they are.
    int LoadCubeFile(std::istream& infile);

private:
    std::string ReadLine(std::istream& infile, char lineSeparator);
    tableRow ParseTableRow(std::string_view lineOfText);
};
