// libssl (OpenSSL), opened when a token's key and certificate are handed to a TLS connection
// (libcurl has loaded it by then) instead of at start-up (see lazylibrary.h).
#include <openssl/ssl.h>

#include "common/lazy/lazylibrary.h"
#include "common/lazy/sonames.h"

namespace {
constinit LazyLibrary libssl(kSonameSsl);
} // namespace

TIVRA_LAZY_FUNCTION(libssl, int, SSL_CTX_use_PrivateKey, (SSL_CTX * ctx, EVP_PKEY* pkey), (ctx, pkey), 0)
TIVRA_LAZY_FUNCTION(libssl, int, SSL_CTX_use_certificate, (SSL_CTX * ctx, X509* x), (ctx, x), 0)
