#pragma once

// A file's bytes mapped read-only, for reading a large file without copying it. Another
// process may shorten the file while it is mapped: the bytes it lost then read as zeros
// instead of faulting (SIGBUS), and `damaged()` tells the reader not to trust what it read.

#include <QByteArray>
#include <QString>
#include <memory>

class MappedFile {
public:
    /// Null (with the reason) when the file cannot be opened or mapped, or is empty.
    static std::shared_ptr<MappedFile> map(const QString& path, QString* error = nullptr);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    /// The bytes, without a copy: the array does not own them, so keep this object alive
    /// for as long as the array or anything made from it is used.
    QByteArray bytes() const { return QByteArray::fromRawData(static_cast<const char*>(m_data), m_size); }
    qsizetype size() const { return m_size; }
    /// Part of the mapping stood beyond the end of the file when read (and read as zeros).
    bool damaged() const;

private:
    MappedFile(void* data, qsizetype size, int slot) : m_data(data), m_size(size), m_slot(slot) {}
    void* m_data;
    qsizetype m_size;
    int m_slot;
};
