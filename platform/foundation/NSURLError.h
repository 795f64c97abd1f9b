#pragma once

#include <QString>

/// The URL loading system's error domain and the codes the stand-ins report for file URLs.
inline const QString NSURLErrorDomain = QStringLiteral("NSURLErrorDomain");

enum NSURLErrorCode : int {
    NSURLErrorUnknown = -1,
    NSURLErrorTimedOut = -1001,
    NSURLErrorUnsupportedURL = -1002,
    NSURLErrorFileDoesNotExist = -1100,
    NSURLErrorNoPermissionsToReadFile = -1102,
};
