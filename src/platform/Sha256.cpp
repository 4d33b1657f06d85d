#include "platform/Sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <new>

namespace tavelin {

namespace {

thread_local int cryptoScopeDepth = 0;

// Fetched once: an implicit fetch on every initialisation would look the algorithm up each time.
// OpenSSL's own object for the life of the process, reachable through this pointer.
const EVP_MD* sha256Algorithm()
{
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return algorithm;
}

}  // namespace

CryptoThreadScope::CryptoThreadScope()
{
    ++cryptoScopeDepth;
}

CryptoThreadScope::~CryptoThreadScope()
{
    if (--cryptoScopeDepth == 0)
        OPENSSL_thread_stop();
}

void Sha256::ContextDeleter::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

Sha256::Sha256() : m_context(EVP_MD_CTX_new())
{
    if (!m_context)
        throw std::bad_alloc();
    reset();
}

Sha256::~Sha256() = default;

void Sha256::reset()
{
    const EVP_MD* algorithm = sha256Algorithm();
    if (!algorithm || EVP_DigestInit_ex(m_context.get(), algorithm, nullptr) != 1)
        throw std::bad_alloc();
}

void Sha256::update(const void* data, std::size_t size)
{
    if (size > 0 && EVP_DigestUpdate(m_context.get(), data, size) != 1)
        throw std::bad_alloc();
}

void Sha256::finish(unsigned char (&digest)[32])
{
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1 || length != 32)
        throw std::bad_alloc();
}

QByteArray Sha256::finish()
{
    unsigned char digest[32];
    finish(digest);
    return QByteArray(reinterpret_cast<const char*>(digest), 32);
}

}  // namespace tavelin
