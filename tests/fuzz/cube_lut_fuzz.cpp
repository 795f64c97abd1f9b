// Feeds arbitrary bytes to both LUT readers: the ".cube" text parser and the compressed
// cube-data form. Whatever either accepts must be one usable cube (or, for a 1D text table,
// none), and an accepted cube must survive the program's own write and read back unchanged.
#include "LumoraExtension/render/LUTReader.h"
#include "tests/fuzz/SilentLog.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

void checkCube(const QByteArray& cubeData, qint64 cubeSize)
{
    if (!LUTReader::isValidCube(cubeData, cubeSize))
        std::abort();
    // Small cubes only: compressing the largest one per input would stall the run.
    if (cubeSize > 33)
        return;
    const QByteArray compressed = LUTReader::compressedCubeData(cubeData, cubeSize);
    QByteArray again;
    qint64 againSize = 0;
    if (compressed.isNull() || !LUTReader::decompressData(&compressed, &again, &againSize) || againSize != cubeSize
        || again != cubeData)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lumora::fuzz::silenceLog();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    std::istringstream text(std::string(bytes.constData(), std::size_t(bytes.size())));
    if (const LUTReaderPtr reader = LUTReader::initWithTextStream(text)) {
        if (reader->cubeSize() == 0) {
            if (!reader->cubeData().isEmpty())
                std::abort();
        } else {
            checkCube(reader->cubeData(), reader->cubeSize());
        }
    }

    QByteArray cubeData("untouched");
    qint64 cubeSize = -7;
    if (LUTReader::decompressData(&bytes, &cubeData, &cubeSize)) {
        if (cubeSize != 0 || !cubeData.isEmpty())
            checkCube(cubeData, cubeSize);
    } else if (cubeData != "untouched" || cubeSize != -7) {
        std::abort(); // a refusal leaves the outputs as they were
    }
    return 0;
}
