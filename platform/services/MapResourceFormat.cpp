/*
 * Turns place and polygon lists into flat little-endian byte arrays and parses them back. Both
 * formats open with an eight-byte magic and a record count; places follow as fixed 24-byte records
 * plus a shared string table, polygons as records whose length depends on their point count. The
 * encoders append field by field, and the decoders read through one Reader whose position moves
 * forward, so both sides must keep the same field order. A decoder fills a local vector and hands
 * it over only after the last check, which is why a refused input leaves the caller's list empty.
 */
#include "platform/services/MapResourceFormat.h"

#include <QHash>

#include <cmath>
#include <cstring>

namespace MapResource {
namespace {

constexpr char placesMagic[8] = {'L', 'M', 'P', 'L', 'A', 'C', 'E', '1'};
constexpr char polygonsMagic[8] = {'L', 'M', 'S', 'H', 'O', 'R', 'E', '1'};
// Far beyond the real data; a count above it is a damaged header, not a reason to allocate.
constexpr std::uint32_t maxRecords = 10'000'000;

// Shifting the value out byte by byte gives the same file on a host of either byte order:
// 0x01020304 is stored as 04 03 02 01.
void putU32(QByteArray& out, std::uint32_t v)
{
    char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
    out.append(b, 4);
}

void putFloat(QByteArray& out, float f)
{
    // The bits are copied with memcpy because reading a float through an integer pointer is
    // undefined behaviour; the value survives the round trip exactly.
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    putU32(out, v);
}

/// Bounds-checked little-endian reading.
class Reader {
public:
    explicit Reader(const QByteArray& data) : m_data(data) {}
    // The first comparison keeps the unsigned subtraction from wrapping round. With 10 bytes and
    // the position at 8, has(2) holds and has(3) does not.
    bool has(std::size_t n) const { return m_pos <= std::size_t(m_data.size()) && std::size_t(m_data.size()) - m_pos >= n; }
    // Relies on the position not being past the end, which holds because u32() and magic() advance
    // only after has() agreed.
    std::size_t remaining() const { return std::size_t(m_data.size()) - m_pos; }
    std::size_t position() const { return m_pos; }
    bool u32(std::uint32_t& v)
    {
        if (!has(4))
            return false;
        // Read as unsigned char: where plain char is signed, a byte such as 0xff would sign-extend
        // and set the higher bytes of the result.
        const auto* p = reinterpret_cast<const unsigned char*>(m_data.constData() + m_pos);
        v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
        m_pos += 4;
        return true;
    }
    bool f32(float& f)
    {
        std::uint32_t v;
        if (!u32(v))
            return false;
        std::memcpy(&f, &v, 4);
        return true;
    }
    bool magic(const char (&expected)[8])
    {
        if (!has(8) || std::memcmp(m_data.constData() + m_pos, expected, 8) != 0)
            return false;
        m_pos += 8;
        return true;
    }
    // The offset counts from the start of the data, not from the current position, and is not
    // checked here; the caller has to bound it.
    const char* at(std::size_t offset) const { return m_data.constData() + offset; }
    void skip(std::size_t n) { m_pos += n; }

private:
    // A reference, not a copy, so the byte array must outlive the reader.
    const QByteArray& m_data;
    std::size_t m_pos = 0;
};

bool fail(QString* error, const char* reason)
{
    if (error)
        *error = QString::fromLatin1(reason);
    return false;
}

// NaN and infinity fail, and the limits themselves pass, so a point at exactly 180° is valid.
// Latitude comes first here, whereas polygon points are stored longitude first.
bool validCoordinate(float latitude, float longitude)
{
    return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90.f
        && std::fabs(longitude) <= 180.f;
}

} // namespace

QByteArray encodePlaces(const std::vector<Place>& places)
{
    QByteArray strings;
    // Regions and countries repeat thousands of times; each text is stored once.
    QHash<QString, std::uint32_t> offsets;
    // Returns the byte offset of the text in the string table, adding it on first sight. If
    // "Texas" comes first it gets offset 0 and the next new text gets 6, after five letters and
    // the NUL. An empty text also takes one NUL byte, so it too has a valid offset.
    auto intern = [&strings, &offsets](const QString& s) {
        if (const auto it = offsets.constFind(s); it != offsets.constEnd())
            return *it;
        const auto offset = std::uint32_t(strings.size());
        offsets.insert(s, offset);
        strings.append(s.toUtf8());
        strings.append('\0');
        return offset;
    };
    QByteArray records;
    for (const Place& p : places) {
        putFloat(records, p.latitude);
        putFloat(records, p.longitude);
        putU32(records, p.population);
        putU32(records, intern(p.name));
        putU32(records, intern(p.region));
        putU32(records, intern(p.country));
    }
    // The header comes last because the size of the string table is known only after every record
    // has been interned.
    QByteArray out(placesMagic, 8);
    putU32(out, std::uint32_t(places.size()));
    putU32(out, std::uint32_t(strings.size()));
    return out + records + strings;
}

bool decodePlaces(const QByteArray& data, std::vector<Place>& places, QString* error)
{
    places.clear();
    Reader r(data);
    std::uint32_t count = 0, stringBytes = 0;
    if (!r.magic(placesMagic))
        return fail(error, "not a place file");
    if (!r.u32(count) || !r.u32(stringBytes) || count > maxRecords)
        return fail(error, "damaged place header");
    constexpr std::size_t recordSize = 24;
    // The length must match exactly: two records with 30 string bytes need 78 bytes after the
    // header. This ties the count to data that is really present, so the reserve below is bounded
    // and the field reads in the loop cannot run short, which is why their results are ignored.
    if (r.remaining() != std::size_t(count) * recordSize + stringBytes)
        return fail(error, "place file has the wrong length");
    const std::size_t stringBase = r.position() + std::size_t(count) * recordSize;
    // Names are read up to their NUL, so a NUL as the table's last byte stops a read from any
    // offset inside the table before the end of the data.
    if (stringBytes > 0 && data.at(qsizetype(stringBase + stringBytes - 1)) != '\0')
        return fail(error, "unterminated place names");
    auto string = [&](std::uint32_t offset, QString& out) {
        // With an empty string table every offset is refused here, so the missing terminator check
        // does not matter.
        if (offset >= stringBytes)
            return false;
        out = QString::fromUtf8(r.at(stringBase + offset));
        return true;
    };
    std::vector<Place> decoded;
    decoded.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        Place p;
        std::uint32_t name = 0, region = 0, country = 0;
        r.f32(p.latitude);
        r.f32(p.longitude);
        r.u32(p.population);
        r.u32(name);
        r.u32(region);
        r.u32(country);
        if (!validCoordinate(p.latitude, p.longitude) || !string(name, p.name) || !string(region, p.region)
            || !string(country, p.country))
            return fail(error, "damaged place record");
        decoded.push_back(std::move(p));
    }
    places = std::move(decoded);
    return true;
}

QByteArray encodePolygons(const std::vector<Polygon>& polygons)
{
    QByteArray out(polygonsMagic, 8);
    putU32(out, std::uint32_t(polygons.size()));
    for (const Polygon& p : polygons) {
        putU32(out, p.level);
        putU32(out, std::uint32_t(p.pointCount()));
        putFloat(out, p.minLongitude);
        putFloat(out, p.minLatitude);
        putFloat(out, p.maxLongitude);
        putFloat(out, p.maxLatitude);
        // Bounded by the point count, not the vector's size, so the floats written agree with the
        // count in the record: a vector of five floats gives two points and four floats.
        for (std::size_t i = 0; i < p.pointCount() * 2; ++i)
            putFloat(out, p.points[i]);
    }
    return out;
}

bool decodePolygons(const QByteArray& data, std::vector<Polygon>& polygons, QString* error)
{
    polygons.clear();
    Reader r(data);
    std::uint32_t count = 0;
    if (!r.magic(polygonsMagic))
        return fail(error, "not a shoreline file");
    if (!r.u32(count) || count > maxRecords)
        return fail(error, "damaged shoreline header");
    // Nothing is reserved from the count: records vary in length, so the header alone cannot show
    // that the data holds that many.
    std::vector<Polygon> decoded;
    for (std::uint32_t i = 0; i < count; ++i) {
        Polygon p;
        std::uint32_t level = 0, points = 0;
        // The order matters: the point count is read before it is judged, and has() runs after the
        // box so that it measures just the points, at 8 bytes each. The level is compared as 32
        // bits, since 257 narrowed to a byte would pass for 1.
        if (!r.u32(level) || !r.u32(points) || (level != Land && level != Lake) || points < 3
            || points > maxRecords || !r.f32(p.minLongitude) || !r.f32(p.minLatitude)
            || !r.f32(p.maxLongitude) || !r.f32(p.maxLatitude) || !r.has(std::size_t(points) * 8))
            return fail(error, "damaged shoreline record");
        p.level = std::uint8_t(level);
        p.points.resize(std::size_t(points) * 2);
        for (float& f : p.points)
            r.f32(f);
        // Points are longitude, latitude pairs, so the latitude is the second of each two.
        for (std::size_t k = 0; k < p.points.size(); k += 2)
            if (!validCoordinate(p.points[k + 1], p.points[k]))
                return fail(error, "shoreline point out of range");
        decoded.push_back(std::move(p));
    }
    // Bytes left over mean that the count and the records disagree, so the whole input is refused.
    if (r.remaining() != 0)
        return fail(error, "shoreline file has trailing bytes");
    polygons = std::move(decoded);
    return true;
}

} // namespace MapResource
