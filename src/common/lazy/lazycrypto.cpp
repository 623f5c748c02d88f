// libcrypto (OpenSSL), opened when a secret is first read or written, a certificate looked at or
// an update checked, instead of at start-up (see lazylibrary.h). libcurl and libp11, opened on
// first use too, load the same library: one copy of it in the process, whoever opens it first.
#include <cstdio>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "common/lazy/lazylibrary.h"
#include "common/lazy/sonames.h"

namespace {
constinit LazyLibrary libcrypto(kSonameCrypto);
} // namespace

TIVRA_LAZY_FUNCTION(libcrypto, int, ASN1_TIME_to_tm, (const ASN1_TIME* s, struct tm* tm), (s, tm), 0)
TIVRA_LAZY_FUNCTION(libcrypto, int, BIO_free, (BIO * a), (a), 0)
TIVRA_LAZY_FUNCTION(libcrypto, BIO*, BIO_new_mem_buf, (const void* buf, int len), (buf, len), nullptr)
TIVRA_LAZY_FUNCTION(libcrypto, void, ERR_clear_error, (), (), 0)
extern "C" void ERR_error_string_n(unsigned long e, char* buf, size_t len)
{
    static const auto real = libcrypto.Resolve<decltype(&::ERR_error_string_n)>("ERR_error_string_n");
    if (real)
        return real(e, buf, len);
    if (buf && len > 0)
        std::snprintf(buf, len, "%s", libcrypto.FailureText());
}
TIVRA_LAZY_FUNCTION(libcrypto, unsigned long, ERR_get_error, (), (), 0)
TIVRA_LAZY_FUNCTION(libcrypto, int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX * ctx, int type, int arg, void* ptr),
                    (ctx, type, arg, ptr), 0)
TIVRA_LAZY_FUNCTION(libcrypto, void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * c), (c), 0)
TIVRA_LAZY_FUNCTION(libcrypto, EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (), (), nullptr)
TIVRA_LAZY_FUNCTION(libcrypto, int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* outm, int* outl),
                    (ctx, outm, outl), 0)
TIVRA_LAZY_FUNCTION(libcrypto, int, EVP_DecryptInit_ex,
                    (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                     const unsigned char* iv),
                    (ctx, cipher, impl, key, iv), 0)
TIVRA_LAZY_FUNCTION(libcrypto, int, EVP_DecryptUpdate,
                    (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
                    (ctx, out, outl, in, inl), 0)
TIVRA_LAZY_FUNCTION(libcrypto, int, EVP_DigestVerifyFinal, (EVP_MD_CTX * ctx, const unsigned char* sig, size_t siglen),
                    (ctx, sig, siglen), 0)
TIVRA_LAZY_FUNCTION(libcrypto, int, EVP_DigestVerifyInit,
                    (EVP_MD_CTX * ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey),
                    (ctx, pctx, type, e, pkey), 0)
TIVRA_LAZY_FUNCTION(libcrypto, int, EVP_DigestVerifyUpdate, (EVP_MD_CTX * ctx, const void* data, size_t dsize),
                    (ctx, data, dsize), 0)
TIVRA_LAZY_FUNCTION(libcrypto, int, EVP_EncryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl),
                    (ctx, out, outl), 0)
TIVRA_LAZY_FUNCTION(libcrypto, int, EVP_EncryptInit_ex,
                    (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                     const unsigned char* iv),
                    (ctx, cipher, impl, key, iv), 0)
TIVRA_LAZY_FUNCTION(libcrypto, int, EVP_EncryptUpdate,
                    (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
                    (ctx, out, outl, in, inl), 0)
TIVRA_LAZY_FUNCTION(libcrypto, void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx), 0)
TIVRA_LAZY_FUNCTION(libcrypto, EVP_MD_CTX*, EVP_MD_CTX_new, (), (), nullptr)
TIVRA_LAZY_FUNCTION(libcrypto, void, EVP_PKEY_free, (EVP_PKEY * pkey), (pkey), 0)
TIVRA_LAZY_FUNCTION(libcrypto, int, EVP_PKEY_get_base_id, (const EVP_PKEY* pkey), (pkey), EVP_PKEY_NONE)
TIVRA_LAZY_FUNCTION(libcrypto, const EVP_CIPHER*, EVP_aes_256_gcm, (), (), nullptr)
TIVRA_LAZY_FUNCTION(libcrypto, const EVP_MD*, EVP_sha256, (), (), nullptr)
TIVRA_LAZY_FUNCTION(libcrypto, EVP_PKEY*, PEM_read_bio_PUBKEY, (BIO * bp, EVP_PKEY** x, pem_password_cb* cb, void* u),
                    (bp, x, cb, u), nullptr)
TIVRA_LAZY_FUNCTION(libcrypto, int, RAND_bytes, (unsigned char* buf, int num), (buf, num), 0)
// Without the library the name is empty: the caller's buffer is read whatever the answer.
extern "C" char* X509_NAME_oneline(const X509_NAME* a, char* buf, int size)
{
    static const auto real = libcrypto.Resolve<decltype(&::X509_NAME_oneline)>("X509_NAME_oneline");
    if (real)
        return real(a, buf, size);
    if (buf && size > 0)
        buf[0] = '\0';
    return nullptr;
}
TIVRA_LAZY_FUNCTION(libcrypto, void, X509_free, (X509 * a), (a), 0)
TIVRA_LAZY_FUNCTION(libcrypto, const ASN1_TIME*, X509_get0_notAfter, (const X509* x), (x), nullptr)
TIVRA_LAZY_FUNCTION(libcrypto, const ASN1_TIME*, X509_get0_notBefore, (const X509* x), (x), nullptr)
TIVRA_LAZY_FUNCTION(libcrypto, X509_NAME*, X509_get_subject_name, (const X509* a), (a), nullptr)
TIVRA_LAZY_FUNCTION(libcrypto, int, X509_up_ref, (X509 * x), (x), 0)
