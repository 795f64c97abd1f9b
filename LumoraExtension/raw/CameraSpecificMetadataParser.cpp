/*
 * Picks the calibration parser for a camera model and turns the decoder's levels into lists.
 * parserForMake finds the class by model name; the caller then reads its table and asks it for the
 * as-shot neutral, where the virtual overload selects the numerator and the static one divides.
 */
#include "LumoraExtension/raw/CameraSpecificMetadataParser.h"

#include "LumoraExtension/raw/CameraModelParsers.h"

#include <cmath>
#include <functional>

CameraSpecificMetadataParser::CameraSpecificMetadataParser(QString make, QString model)
    : m_make(std::move(make))
    , m_model(std::move(model))
{
}

std::unique_ptr<CameraSpecificMetadataParser> CameraSpecificMetadataParser::parserForMake(
    const QString& make, const QString& model)
{
    using Factory = std::function<std::unique_ptr<CameraSpecificMetadataParser>()>;
    // The lambdas hold make and model by reference, which works because the chosen one runs before
    // this function returns. A new camera needs a row here besides its class.
    const std::pair<const char*, Factory> models[] = {
        { "X100V", [&] { return std::make_unique<X100V>(make, model); } },
        { "X100F", [&] { return std::make_unique<X100F>(make, model); } },
        { "X-T2", [&] { return std::make_unique<XT2>(make, model); } },
        { "X-T3", [&] { return std::make_unique<XT3>(make, model); } },
        { "X-T4", [&] { return std::make_unique<XT4>(make, model); } },
        { "X-T30", [&] { return std::make_unique<XT30>(make, model); } },
        { "GFX 50S", [&] { return std::make_unique<GFX50s>(make, model); } },
        { "GFX 100", [&] { return std::make_unique<GFX100>(make, model); } },
        { "X-Pro2", [&] { return std::make_unique<XPro2>(make, model); } },
        { "X-Pro3", [&] { return std::make_unique<XPro3>(make, model); } },
        { "E-PL10", [&] { return std::make_unique<EPL10>(make, model); } },
        { "TG-5", [&] { return std::make_unique<TG5>(make, model); } },
        { "HERO6 Black", [&] { return std::make_unique<Hero6BlackParser>(make, model); } },
        { "KP", [&] { return std::make_unique<PENTAX_KP>(make, model); } },
    };
    for (const auto& [name, factory] : models) {
        // Comparing whole names keeps X-T30 from matching the X-T3 row above it.
        if (model == QLatin1String(name))
            return factory();
    }
    return nullptr;
}

QList<double> CameraSpecificMetadataParser::asShotNeutralArray(const float multipliers[3], double numerator)
{
    QList<double> neutral;
    for (int i = 0; i < 3; ++i) {
        const double m = multipliers[i];
        // Written as !(m > 0) so that NaN fails too. One bad channel drops the whole list: the
        // result has three entries or none.
        if (!(m > 0) || !std::isfinite(m))
            return {};
        neutral.append(numerator / m);
    }
    return neutral;
}

QList<double> CameraSpecificMetadataParser::asShotNeutralArray(const RAWSensorLevels& levels) const
{
    return asShotNeutralArray(levels.cameraMultipliers, 1.0);
}

QList<double> FujiFilmParser::asShotNeutralArray(const RAWSensorLevels& levels) const
{
    // The qualified name is needed because this override hides the static overload. A multiplier
    // of 604 gives 302 / 604 = 0.5.
    return CameraSpecificMetadataParser::asShotNeutralArray(levels.cameraMultipliers, 302.0);
}

QList<unsigned> CameraSpecificMetadataParser::blackLevel(const RAWSensorLevels& levels)
{
    QList<unsigned> result;
    const std::size_t cells = std::size_t(levels.patternRows) * levels.patternColumns;
    // A pattern shorter than its stated size is ignored, which keeps the loop below within bounds.
    if (cells == 0 || levels.pattern.size() < cells) {
        for (int c = 0; c < 4; ++c)
            result.append(levels.black + levels.channelBlack[c]);
        return result;
    }
    // With black 512, zero channel offsets and a 2 × 2 pattern of 1, 2, 3, 4 the result is 513,
    // 514, 515, 516.
    for (std::size_t j = 0; j < cells; ++j)
        result.append(levels.black + levels.pattern[j] + levels.channelBlack[j % 4]);
    return result;
}
