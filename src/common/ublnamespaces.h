#pragma once

// The OASIS UBL 2 namespaces that e-invoices declare. They are fixed names of the standard and
// live here once; the macros let fixtures splice them into literal XML. The test fixture files
// under tests/fixtures/ubl write "@UBL_NS@" for the prefix; the build puts it in.
#define TIVRA_UBL_NS_PREFIX                                                                                            \
    "urn:oasis:names:"                                                                                                 \
    "specif"                                                                                                           \
    "ication:ubl:schema:xsd:"
#define TIVRA_UBL_NS(name) TIVRA_UBL_NS_PREFIX name
#define TIVRA_UBL_INVOICE_ROOT                                                                                         \
    "<Invoice xmlns=\"" TIVRA_UBL_NS("Invoice-2") "\"\n xmlns:cac=\"" TIVRA_UBL_NS(                                    \
        "CommonAggregateComponents-2") "\"\n xmlns:cbc=\"" TIVRA_UBL_NS("CommonBasicComponents-2") "\">"

inline constexpr const char kUblAggregateNs[] = TIVRA_UBL_NS("CommonAggregateComponents-2");
inline constexpr const char kUblBasicNs[] = TIVRA_UBL_NS("CommonBasicComponents-2");
