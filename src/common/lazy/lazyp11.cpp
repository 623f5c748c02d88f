// libp11, opened when a token is first listed instead of at start-up (see lazylibrary.h).
#include <libp11.h>

#include "common/lazy/lazylibrary.h"
#include "common/lazy/sonames.h"

namespace {
constinit LazyLibrary libp11(kSonameP11);
} // namespace

TIVRA_LAZY_FUNCTION(libp11, void, ERR_load_PKCS11_strings, (), (), 0)
TIVRA_LAZY_FUNCTION(libp11, PKCS11_CTX*, PKCS11_CTX_new, (), (), nullptr)
TIVRA_LAZY_FUNCTION(libp11, void, PKCS11_CTX_free, (PKCS11_CTX * ctx), (ctx), 0)
TIVRA_LAZY_FUNCTION(libp11, int, PKCS11_CTX_load, (PKCS11_CTX * ctx, const char* ident), (ctx, ident), -1)
TIVRA_LAZY_FUNCTION(libp11, void, PKCS11_CTX_unload, (PKCS11_CTX * ctx), (ctx), 0)
TIVRA_LAZY_FUNCTION(libp11, int, PKCS11_enumerate_slots, (PKCS11_CTX * ctx, PKCS11_SLOT** slots, unsigned int* count),
                    (ctx, slots, count), -1)
TIVRA_LAZY_FUNCTION(libp11, void, PKCS11_release_all_slots, (PKCS11_CTX * ctx, PKCS11_SLOT* slots, unsigned int count),
                    (ctx, slots, count), 0)
TIVRA_LAZY_FUNCTION(libp11, int, PKCS11_open_session, (PKCS11_SLOT * slot, int rw), (slot, rw), -1)
TIVRA_LAZY_FUNCTION(libp11, int, PKCS11_login, (PKCS11_SLOT * slot, int so, const char* pin), (slot, so, pin), -1)
TIVRA_LAZY_FUNCTION(libp11, int, PKCS11_enumerate_certs,
                    (PKCS11_TOKEN * token, PKCS11_CERT** certs, unsigned int* count), (token, certs, count), -1)
TIVRA_LAZY_FUNCTION(libp11, PKCS11_KEY*, PKCS11_find_key, (PKCS11_CERT * cert), (cert), nullptr)
TIVRA_LAZY_FUNCTION(libp11, EVP_PKEY*, PKCS11_get_private_key, (PKCS11_KEY * key), (key), nullptr)
