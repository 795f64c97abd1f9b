/*
 * Declares the concrete parser types that CameraSpecificMetadataParser::parserForMake creates.
 * Apart from the table, the base class is what sets them apart: FujiFilmParser computes the
 * as-shot neutral as 302 / multiplier, the plain base as 1 / multiplier.
 */
#pragma once

#include "LumoraExtension/raw/CameraSpecificMetadataParser.h"

/// One class per supported camera model; each only fills its calibration table. They are
/// kept together because each is a constructor and nothing else.
class X100V : public FujiFilmParser {
public:
    X100V(const QString& make, const QString& model);
};
class X100F : public FujiFilmParser {
public:
    X100F(const QString& make, const QString& model);
};
class XT2 : public FujiFilmParser {
public:
    XT2(const QString& make, const QString& model);
};
class XT3 : public FujiFilmParser {
public:
    XT3(const QString& make, const QString& model);
};
class XT4 : public FujiFilmParser {
public:
    XT4(const QString& make, const QString& model);
};
class XT30 : public FujiFilmParser {
public:
    XT30(const QString& make, const QString& model);
};
class GFX50s : public FujiFilmParser {
public:
    GFX50s(const QString& make, const QString& model);
};
class GFX100 : public FujiFilmParser {
public:
    GFX100(const QString& make, const QString& model);
};
class XPro2 : public FujiFilmParser {
public:
    XPro2(const QString& make, const QString& model);
};
class XPro3 : public FujiFilmParser {
public:
    XPro3(const QString& make, const QString& model);
};
// Has FujiFilmParser as its base for the 302 scale; another base would change its neutral values.
class EPL10 : public FujiFilmParser {
public:
    EPL10(const QString& make, const QString& model);
};
// Uses the plain base, so a multiplier of 2 gives a neutral of 0.5.
class TG5 : public CameraSpecificMetadataParser {
public:
    TG5(const QString& make, const QString& model);
};
// Its area, crop and second matrix lists are empty, so check a list before indexing it.
class Hero6BlackParser : public CameraSpecificMetadataParser {
public:
    Hero6BlackParser(const QString& make, const QString& model);
};
class PENTAX_KP : public FujiFilmParser {
public:
    PENTAX_KP(const QString& make, const QString& model);
};
