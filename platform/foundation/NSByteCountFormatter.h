#pragma once

#include <QString>
#include <cstdint>

enum NSByteCountFormatterCountStyle : int {
    NSByteCountFormatterCountStyleFile = 0,
    NSByteCountFormatterCountStyleMemory = 1,
    NSByteCountFormatterCountStyleDecimal = 2,
    NSByteCountFormatterCountStyleBinary = 3,
};

/// Byte counts for people: "Zero KB", "512 bytes", "12 KB", "6.6 MB", "1.25 GB". File and
/// decimal styles count in thousands, memory and binary in 1024s.
class NSByteCountFormatter {
public:
    NSByteCountFormatterCountStyle countStyle() const { return m_style; }
    void setCountStyle(NSByteCountFormatterCountStyle style) { m_style = style; }
    QString stringFromByteCount(std::int64_t byteCount) const;
    static QString stringFromByteCount(std::int64_t byteCount, NSByteCountFormatterCountStyle style);

private:
    NSByteCountFormatterCountStyle m_style = NSByteCountFormatterCountStyleFile;
};
