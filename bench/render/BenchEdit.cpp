// The full edit the renderer's and the writer's benchmarks time, and the peers they run beside it.
#include "bench/render/BenchEdit.h"

#include "LumoraExtension/model/BasicsAdjustment.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/CurvesAdjustment.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/HSLColorAdjustment.h"
#include "LumoraExtension/model/SharpenAdjustment.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/model/VignetteAdjustment.h"
#include "LumoraExtension/model/WhiteBalanceAdjustment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <utility>

namespace lumora::bench {

namespace {

const CGRect kCrop = kFullEditCrop;

// RawTherapee's processing profile for an edit like fullEdit's.
QString rawTherapeeProfile(const QString& folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("edit.pp3"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write("[Version]\nAppVersion=5.9\nVersion=349\n\n"
                   "[Exposure]\nAuto=false\nCompensation=0.3\nContrast=15\nSaturation=10\n"
                   "HighlightCompr=30\nShadowCompr=25\nCurveMode=Standard\nCurve=1;0;0;0.25;0.2;0.75;0.8;1;1;\n\n"
                   "[White Balance]\nEnabled=true\nSetting=Custom\nTemperature=5800\nGreen=1.02\n\n"
                   "[Vibrance]\nEnabled=true\nPastels=20\nSaturated=20\n\n"
                   "[HSV Equalizer]\nEnabled=true\nHCurve=1;0;0.55;0.35;0.35;0.5;0.5;0.35;0.35;\n\n"
                   "[Sharpening]\nEnabled=true\nMethod=usm\nRadius=0.6\nAmount=200\n\n"
                   "[Crop]\nEnabled=true\nX=300\nY=200\nW=5400\nH=3600\nFixedRatio=false\n\n"
                   "[Vignetting Correction]\nAmount=-40\nRadius=50\nStrength=1\n");
    }
    return path;
}

} // namespace

std::shared_ptr<CurvesAdjustment> fullEditCurves(double upperY)
{
    auto curves = std::make_shared<CurvesAdjustment>();
    CurvePointArray knots;
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {0.25, 0.2}, {0.75, upperY}, {1.0, 1.0}})
        knots << CurvePoint::curvePointWithPoint(NSPoint{x, y}, false);
    curves->replaceCurvePointArray(knots, 0);
    return curves;
}

std::shared_ptr<HSLColorAdjustment> fullEditHSL()
{
    auto hsl = std::make_shared<HSLColorAdjustment>();
    HSLColorPotArray pots = hsl->colorPotArray();
    pots[0]->setHueAmount(8);
    pots[4]->setSaturationAmount(20);
    pots[5]->setLightnessAmount(-10);
    hsl->setColorPotArray(pots);
    return hsl;
}

EditModelPtr fullEdit(const QString& file, double exposure)
{
    const QUrl url = QUrl::fromLocalFile(file);
    auto model = std::make_shared<EditModel>(url);
    auto wb = std::make_shared<WhiteBalanceAdjustment>();
    wb->setTemperature(5800);
    wb->setTint(6);
    auto tone = std::make_shared<ToneAdjustment>();
    tone->setExposure(exposure);
    tone->setHighlights(-0.3);
    tone->setShadows(0.25);
    auto basics = std::make_shared<BasicsAdjustment>();
    basics->setContrast(0.15);
    basics->setSaturation(0.1);
    basics->setVibrancy(0.2);
    auto curves = fullEditCurves();
    auto hsl = fullEditHSL();
    auto sharpen = std::make_shared<SharpenAdjustment>();
    sharpen->setSharpen(0.6);
    auto crop = std::make_shared<CropAdjustment>();
    crop->setCropRect(kCrop);
    auto vignette = std::make_shared<VignetteAdjustment>();
    vignette->setAmount(0.4);
    QList<AdjustmentPtr> list{wb, tone, basics, curves, hsl, sharpen, crop, vignette};
    for (const AdjustmentPtr& a : list)
        a->setApplied(true);
    model->setAdjustments(QList<AdjustmentPtr>(model->adjustments()) << list);
    return model;
}

QStringList peerArguments(bool darktable, const QString& input, const QString& out, const QString& configFolder,
                          const QString& scratchFolder)
{
    // darktable has no crop without an edit of its own, so it scales its full frame to that
    // size with its default processing; RawTherapee crops as its profile says.
    if (darktable)
        return {input, out, QStringLiteral("--width"), QString::number(kCrop.size.width), QStringLiteral("--height"),
                QString::number(kCrop.size.height), QStringLiteral("--core"), QStringLiteral("--configdir"),
                configFolder, QStringLiteral("--library"), QStringLiteral(":memory:"),
                QStringLiteral("--conf"), QStringLiteral("plugins/imageio/format/jpeg/quality=90")};
    return {QStringLiteral("-Y"), QStringLiteral("-p"), rawTherapeeProfile(scratchFolder), QStringLiteral("-j90"),
            QStringLiteral("-js3"), QStringLiteral("-o"), out, QStringLiteral("-c"), input};
}

bool runPeer(const QString& program, const QStringList& arguments, const QString& home, const QString& out)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    QFile::remove(out);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    return process.waitForFinished(300000) && process.exitCode() == 0 && QFileInfo::exists(out);
}

} // namespace lumora::bench
