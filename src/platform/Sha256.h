#pragma once

// SHA-256 through OpenSSL, with OpenSSL's per-thread state kept inside the work that needs it.
//
// OpenSSL keeps state per thread (its error queue above all) and frees it only from a hook that runs
// when the thread exits. Qt's pool threads are detached and count as finished (QThreadPool's wait
// returns) before that hook has run; a process that waited for its pools can therefore end, and
// OpenSSL clean up at exit, while a worker still holds its state, which is then lost for good.
// So every use of OpenSSL here holds a CryptoThreadScope: when the outermost scope on a thread
// ends, that thread's OpenSSL state is freed there and then, while the work is still running.

#include <QByteArray>

#include <cstddef>
#include <memory>

struct evp_md_ctx_st;

namespace tavelin {

class CryptoThreadScope {
public:
    CryptoThreadScope();
    ~CryptoThreadScope();
    CryptoThreadScope(const CryptoThreadScope&) = delete;
    CryptoThreadScope& operator=(const CryptoThreadScope&) = delete;
};

// One SHA-256 computation at a time; reset() starts the next one on the same context. Throws
// std::bad_alloc when OpenSSL cannot set it up.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void reset();
    void update(const void* data, std::size_t size);
    // The 32 raw bytes; the context must be reset() before it is used again.
    void finish(unsigned char (&digest)[32]);
    QByteArray finish();

private:
    struct ContextDeleter {
        void operator()(evp_md_ctx_st* context) const;
    };
    CryptoThreadScope m_scope;  // declared first: it ends after the context is freed
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> m_context;
};

}  // namespace tavelin
