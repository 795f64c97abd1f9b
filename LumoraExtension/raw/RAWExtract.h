#pragma once

/// The fallback RAW decoder behind the platform RAW filter. It is switched off: every user
/// asks canRun first and goes no further when it answers NO.
class RAWExtract {
public:
    /// The fallback switch: NO, always.
    static bool canRun() { return false; }
};
