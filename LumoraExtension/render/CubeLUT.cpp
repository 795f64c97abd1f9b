#include "LumoraExtension/render/CubeLUT.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iostream>
#include <iterator>
#include <sstream>

namespace {

// Longest first line the separator search looks at before giving up.
constexpr int kSeparatorSearchLimit = 252;

} // namespace

std::string CubeLUT::ReadLine(std::istream& infile, char lineSeparator)
{
    // Skip empty lines and comments; only a "#" in the first column is a comment.
    std::string textLine;
    while (textLine.empty() || textLine[0] == '#') {
        // peek rather than eof(): a table cut short after a final separator is still "ended
        // early", not a read failure.
        if (infile.peek() == std::char_traits<char>::eof()) {
            status = PrematureEndOfFile;
            break;
        }
        std::getline(infile, textLine, lineSeparator);
        if (infile.fail()) {
            status = ReadError;
            break;
        }
    }
    return textLine;
}

CubeLUT::tableRow CubeLUT::ParseTableRow(std::string_view lineOfText)
{
    // A table holds tens of thousands of rows: parsed in place, without a stream per line.
    // Numbers read as a stream would read them: blanks before each, an optional sign, no
    // "inf" or "nan", and a value beyond float's range is an error.
    tableRow row{0.0f, 0.0f, 0.0f};
    const char* p = lineOfText.data();
    const char* const end = p + lineOfText.size();
    for (float& value : row) {
        while (p < end && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        const char* number = p;
        if (number < end && (*number == '+' || *number == '-'))
            ++number;
        if (number == end || !(std::isdigit(static_cast<unsigned char>(*number)) || *number == '.')) {
            status = CouldNotParseTableData;
            return row;
        }
        float parsed = 0.0f;
        const std::from_chars_result result = std::from_chars(number, end, parsed, std::chars_format::general);
        if (result.ec != std::errc()) {
            status = CouldNotParseTableData;
            return row;
        }
        value = *p == '-' ? -parsed : parsed;
        p = result.ptr;
    }
    // Further text on the line is ignored.
    return row;
}

int CubeLUT::LoadCubeFile(std::istream& infile)
{
    status = OK;
    title.clear();
    domainMin = {0.0f, 0.0f, 0.0f};
    domainMax = {1.0f, 1.0f, 1.0f};
    LUT1D.clear();
    LUT3D.clear();
    LUT3DSize = 0;

    char lineSeparator = '\n';
    bool separatorFound = false;
    for (int i = 0; i < kSeparatorSearchLimit; ++i) {
        const int c = infile.get();
        if (c == '\n') {
            separatorFound = true;
            break;
        }
        if (c == '\r') {
            separatorFound = true;
            if (infile.get() != '\n') {
                lineSeparator = '\r';
                std::clog << "INFO: This file uses non-compliant line separator \\r (0x0D)" << std::endl;
            }
            break;
        }
    }
    if (!separatorFound)
        status = LineError;
    infile.clear();
    infile.seekg(0);

    bool titleFound = false, domainMinFound = false, domainMaxFound = false, sizeFound = false;
    while (status == OK) {
        const std::streampos linePos = infile.tellg();
        const std::string lineOfText = ReadLine(infile, lineSeparator);
        if (status != OK)
            break;

        std::istringstream line(lineOfText);
        std::string keyword;
        line >> keyword;
        if (keyword.empty())
            continue;
        if (keyword > "+" && keyword < ":") {
            // The first number starts the table.
            infile.clear();
            infile.seekg(linePos);
            break;
        }
        if (keyword == "TITLE" && !titleFound) {
            titleFound = true;
            line >> std::ws;
            if (line.get() != '"') {
                status = TitleMissingQuote;
                break;
            }
            std::getline(line, title, '"');
        } else if (keyword == "DOMAIN_MIN" && !domainMinFound) {
            domainMinFound = true;
            line >> domainMin[0] >> domainMin[1] >> domainMin[2];
        } else if (keyword == "DOMAIN_MAX" && !domainMaxFound) {
            domainMaxFound = true;
            line >> domainMax[0] >> domainMax[1] >> domainMax[2];
        } else if (keyword == "LUT_1D_SIZE" && !sizeFound) {
            sizeFound = true;
            long long n = 0;
            line >> n;
            if (!line.fail()) {
                if (n < 2 || n > 65536)
                    status = LUTSizeOutOfRange;
                else
                    LUT1D.assign(std::size_t(n), tableRow{0.0f, 0.0f, 0.0f});
            }
        } else if (keyword == "LUT_3D_SIZE" && !sizeFound) {
            sizeFound = true;
            long long n = 0;
            line >> n;
            if (!line.fail()) {
                if (n < 2 || n > 256) {
                    status = LUTSizeOutOfRange;
                } else {
                    LUT3DSize = std::size_t(n);
                }
            }
        } else {
            status = UnknownOrRepeatedKeyword;
            break;
        }
        if (line.fail())
            status = ReadError;
    }

    if (status == OK && !sizeFound)
        status = LUTSizeOutOfRange;
    if (status == OK) {
        for (int i = 0; i < 3; ++i) {
            if (!(domainMin[i] < domainMax[i]))
                status = DomainBoundsReversed;
        }
    }

    if (status == OK) {
        // Red varies fastest in the file, which is the order the rows are stored in.
        // The rows are read in one go and split in place; lines are skipped as ReadLine does.
        const std::string rest{std::istreambuf_iterator<char>(infile), std::istreambuf_iterator<char>()};
        // The table grows as its rows are read instead of being made at the declared size: a
        // short file declaring a large cube costs only what it holds (a row takes two bytes at
        // least), not a zeroed table of up to 256 cubed rows.
        const std::size_t rows = LUT1D.empty() ? LUT3DSize * LUT3DSize * LUT3DSize : LUT1D.size();
        std::vector<tableRow> table;
        table.reserve(std::min(rows, rest.size() / 2 + 1));
        std::size_t pos = 0;
        while (table.size() < rows) {
            std::string_view lineOfText;
            while (lineOfText.empty() || lineOfText[0] == '#') {
                if (pos >= rest.size()) {
                    status = PrematureEndOfFile;
                    break;
                }
                const std::size_t next = rest.find(lineSeparator, pos);
                const std::size_t stop = next == std::string::npos ? rest.size() : next;
                lineOfText = std::string_view(rest).substr(pos, stop - pos);
                pos = stop + 1;
            }
            if (status != OK)
                break;
            table.push_back(ParseTableRow(lineOfText));
            if (status != OK)
                break;
        }
        if (status == OK)
            (LUT1D.empty() ? LUT3D : LUT1D) = std::move(table);
    }
    return status;
}
