#include "LumoraExtension/render/CubeLUT.h"

#include <iostream>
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

CubeLUT::tableRow CubeLUT::ParseTableRow(const std::string& lineOfText)
{
    tableRow row{0.0f, 0.0f, 0.0f};
    std::istringstream line(lineOfText);
    for (float& value : row)
        line >> value;
    // Further text on the line is ignored.
    if (line.fail())
        status = CouldNotParseTableData;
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
                    LUT3D.assign(LUT3DSize * LUT3DSize * LUT3DSize, tableRow{0.0f, 0.0f, 0.0f});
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
        std::vector<tableRow>& table = LUT1D.empty() ? LUT3D : LUT1D;
        for (tableRow& row : table) {
            const std::string lineOfText = ReadLine(infile, lineSeparator);
            if (status != OK)
                break;
            row = ParseTableRow(lineOfText);
            if (status != OK)
                break;
        }
    }
    return status;
}
