#pragma once

// MD5 digests, under the platform's digest names, computed by OpenSSL.

#include <QByteArray>
#include <QString>

#include <cstdint>

inline constexpr int CC_MD5_DIGEST_LENGTH = 16;
using CC_LONG = uint32_t;

/// Writes the 16-byte MD5 digest of `len` bytes at `data` into `md` and answers `md`
/// (nullptr when the digest could not be computed).
unsigned char* CC_MD5(const void* data, CC_LONG len, unsigned char* md);

/// The 16-byte MD5 digest of `data`; empty only when OpenSSL fails.
QByteArray md5Digest(const QByteArray& data);

/// The MD5 digest of `data` as 32 upper-case hexadecimal digits ("D41D8CD98F00B204E9800998ECF8427E"
/// for no bytes); empty only when OpenSSL fails.
QString md5UppercaseHexString(const QByteArray& data);
