/*
 * Computes MD5 digests through OpenSSL's EVP interface, with one helper behind the C-style, byte
 * array and hexadecimal entry points. A failure in the helper comes out as a null pointer or an
 * empty result.
 */
#include "platform/compression/CommonDigest.h"

#include <openssl/evp.h>

#include <memory>

namespace {

bool md5(const void* data, size_t len, unsigned char* md)
{
    // The smart pointer frees the context on every path, and a failed allocation is caught by the
    // `ctx &&` test below.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned int size = 0;
    return ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1
        && EVP_DigestUpdate(ctx.get(), data, len) == 1 && EVP_DigestFinal_ex(ctx.get(), md, &size) == 1
        && size == unsigned(CC_MD5_DIGEST_LENGTH);
}

} // namespace

unsigned char* CC_MD5(const void* data, CC_LONG len, unsigned char* md)
{
    // Null data is accepted with a zero length, as the digest of no bytes is well defined.
    if (!md || (!data && len != 0))
        return nullptr;
    return md5(data ? data : "", len, md) ? md : nullptr;
}

QByteArray md5Digest(const QByteArray& data)
{
    // Left uninitialised because it is either filled completely or thrown away.
    QByteArray digest(CC_MD5_DIGEST_LENGTH, Qt::Uninitialized);
    if (!md5(data.constData(), size_t(data.size()), reinterpret_cast<unsigned char*>(digest.data())))
        return {};
    return digest;
}

QString md5UppercaseHexString(const QByteArray& data)
{
    const QByteArray digest = md5Digest(data);
    if (digest.isEmpty())
        return {};
    return QString::fromLatin1(digest.toHex().toUpper());
}
