#pragma once

#include <QString>

/// The media framework's error domain and the codes it reports.
inline const QString AVFoundationErrorDomain = QStringLiteral("AVFoundationErrorDomain");

enum AVError : int {
    AVErrorUnknown = -11800,
    AVErrorDecodeFailed = -11821,
    AVErrorFileFormatNotRecognized = -11828,
    AVErrorFileFailedToParse = -11829,
    AVErrorNoImageAtTime = -11832,
    AVErrorDecoderNotFound = -11833,
};
