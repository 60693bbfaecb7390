// Certificate chains: CertGetCertificateChain builds and checks the chain of
// a certificate with OpenSSL's X509 verification at the time asked for.
//
// Anchors are the certificates of the ROOT stores (current user and
// machine); issuers are looked up in the CA stores, in the store the
// certificate came from (a message's certificates) and in the additional
// store. When those reach no anchor, the issuer missing at the top is
// fetched from the caIssuers locations of the certificate that names it
// (chain/IssuerFetch.h: http(s) only, no loopback, link-local or private
// address outside a test build, 10 s and 1 MiB a fetch, at most 5 fetches a
// chain, within the thread's fetch budget when one is set, cached a day per
// URL in the process and under the user's cache folder); a fetched certificate is used only when it names, verifies and may
// issue its child, and is never an anchor. Every error bit is set from
// what the verification found on that element; the chain's status is the
// union of its elements'.
//
// When no trusted root is found, the chain is the one built as far as it
// goes: the leaf and the issuers found, with CERT_TRUST_IS_PARTIAL_CHAIN on
// the top element (or CERT_TRUST_IS_UNTRUSTED_ROOT when it ends at a
// self-signed certificate that is not an anchor).
//
// The ROOT and CA stores are read once and kept while their folders hold the
// same certificate files, so building many chains in a row (a signer list)
// parses them once.
//
// Ownership: every element of a chain, the leaf included, is a context of
// the chain's own, belonging to no store (the leaf keeps the caller's
// properties). A chain therefore keeps no store or message alive, and the
// caller may close the certificate, its store and its message as soon as the
// chain is built. CertFreeCertificateChain releases the elements; a caller
// that keeps an element longer duplicates it (CertDuplicateCertificateContext).
#pragma once

#include "platform/wincrypt.h"

// Error bits of CERT_TRUST_STATUS::dwErrorStatus.
#define CERT_TRUST_NO_ERROR 0x00000000
#define CERT_TRUST_IS_NOT_TIME_VALID 0x00000001
#define CERT_TRUST_IS_NOT_TIME_NESTED 0x00000002
#define CERT_TRUST_IS_REVOKED 0x00000004
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x00000008
#define CERT_TRUST_IS_NOT_VALID_FOR_USAGE 0x00000010
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x00000020
#define CERT_TRUST_REVOCATION_STATUS_UNKNOWN 0x00000040
#define CERT_TRUST_IS_CYCLIC 0x00000080
#define CERT_TRUST_INVALID_EXTENSION 0x00000100
#define CERT_TRUST_INVALID_POLICY_CONSTRAINTS 0x00000200
#define CERT_TRUST_INVALID_BASIC_CONSTRAINTS 0x00000400
#define CERT_TRUST_INVALID_NAME_CONSTRAINTS 0x00000800
#define CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT 0x00001000
#define CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT 0x00002000
#define CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT 0x00004000
#define CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT 0x00008000
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000
#define CERT_TRUST_CTL_IS_NOT_TIME_VALID 0x00020000
#define CERT_TRUST_CTL_IS_NOT_SIGNATURE_VALID 0x00040000
#define CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE 0x00080000
#define CERT_TRUST_IS_OFFLINE_REVOCATION 0x01000000
#define CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY 0x02000000

// Information bits of CERT_TRUST_STATUS::dwInfoStatus.
#define CERT_TRUST_HAS_EXACT_MATCH_ISSUER 0x00000001
#define CERT_TRUST_HAS_KEY_MATCH_ISSUER 0x00000002
#define CERT_TRUST_HAS_NAME_MATCH_ISSUER 0x00000004
#define CERT_TRUST_IS_SELF_SIGNED 0x00000008
// This layer's own information bit, on a partial chain (and its top
// element): the top certificate names where its issuer is published
// (caIssuers), and nothing usable could be had from there (offline, refused
// by the bounds of a fetch, or no certificate that issued it).
#define CERT_TRUST_ISSUER_NOT_RETRIEVED 0x40000000

struct CERT_TRUST_STATUS {
    DWORD dwErrorStatus;
    DWORD dwInfoStatus;
};
using PCERT_TRUST_STATUS = CERT_TRUST_STATUS*;

struct CERT_CHAIN_ELEMENT {
    DWORD cbSize;
    PCCERT_CONTEXT pCertContext;
    CERT_TRUST_STATUS TrustStatus;
};
using PCERT_CHAIN_ELEMENT = CERT_CHAIN_ELEMENT*;
using PCCERT_CHAIN_ELEMENT = const CERT_CHAIN_ELEMENT*;

// One chain from the certificate (element 0) towards its root (last).
struct CERT_SIMPLE_CHAIN {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cElement;
    PCERT_CHAIN_ELEMENT* rgpElement;
};
using PCERT_SIMPLE_CHAIN = CERT_SIMPLE_CHAIN*;
using PCCERT_SIMPLE_CHAIN = const CERT_SIMPLE_CHAIN*;

struct CERT_CHAIN_CONTEXT {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cChain;
    PCERT_SIMPLE_CHAIN* rgpChain;
};
using PCERT_CHAIN_CONTEXT = CERT_CHAIN_CONTEXT*;
using PCCERT_CHAIN_CONTEXT = const CERT_CHAIN_CONTEXT*;

#define USAGE_MATCH_TYPE_AND 0x00000000
#define USAGE_MATCH_TYPE_OR 0x00000001

// Usage has the layout of CERT_ENHKEY_USAGE (codec.h); it is spelled out
// here so that this header does not need the codec's.
struct CERT_USAGE_MATCH {
    DWORD dwType;
    struct {
        DWORD cUsageIdentifier;
        LPSTR* rgpszUsageIdentifier;
    } Usage;
};

struct CERT_CHAIN_PARA {
    DWORD cbSize;
    CERT_USAGE_MATCH RequestedUsage;
};
using PCERT_CHAIN_PARA = CERT_CHAIN_PARA*;

using HCERTCHAINENGINE = void*;
#define HCCE_CURRENT_USER ((HCERTCHAINENGINE) nullptr)
#define HCCE_LOCAL_MACHINE ((HCERTCHAINENGINE)(uintptr_t)1)

// Flags: revocation checking is not done by the chain engine; any
// CERT_CHAIN_REVOCATION_CHECK_* flag fails with ERROR_NOT_SUPPORTED.
#define CERT_CHAIN_REVOCATION_CHECK_END_CERT 0x10000000
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN 0x20000000
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT 0x40000000

// Builds the chain of pCertContext at *pTime (null: now). TRUE with a chain
// context (free it with CertFreeCertificateChain) whatever trust errors were
// found; FALSE only when no chain could be made at all (bad arguments, a
// certificate that cannot be parsed, requested usages, which this engine does
// not check).
PLATFORM_API BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext,
                                          LPFILETIME pTime, HCERTSTORE hAdditionalStore,
                                          PCERT_CHAIN_PARA pChainPara, DWORD dwFlags, LPVOID pvReserved,
                                          PCCERT_CHAIN_CONTEXT* ppChainContext);
PLATFORM_API void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);

// A run of chains built one after another on this thread, as for a list of
// a store's certificates. While a run is open, CertGetCertificateChain reads
// the certificates of a certificate's own store and of the additional store
// once, the first time the run meets that store, and the system stores'
// anchors and issuers once, at the run's first chain, and builds the run's
// later chains on what it read then: changes made to those stores during the
// run are not seen by its chains. A run keeps the first few stores it meets;
// a store met after those is read for its chain alone. The chains of a run
// share the contexts of their elements past the leaf (one context per
// certificate), so a caller reads those contexts and sets nothing on them; a
// leaf's context is shared only while it has exactly the properties of the
// caller's context. A certificate's signature that verified under an issuer
// in a chain of the run is not verified again in a later chain of the run
// that has the same certificate under the same issuer, both the same byte
// for byte. Runs nest; each begin wants its end, which lets go of
// what the run read once the outermost one ends. Other threads are not
// affected.
PLATFORM_API void PlatformBeginChainRun();
PLATFORM_API void PlatformEndChainRun();

// The system's result code for a chain's error status, the one mapping that
// the signature library and the engine both apply: the first bit set in the
// order of the table decides (-313 signature, -314 time, -316 revoked, -317
// revocation unknown, -312 usage, -311 untrusted root, -310 partial, -318,
// -319 trust lists, -320 .. -327 extensions and constraints, -328 offline
// revocation, -329 issuance policy); no error gives 1. A validity that is
// not nested in the issuer's (CERT_TRUST_IS_NOT_TIME_NESTED) is no fault of
// the chain and is ignored. A cyclic chain, or any bit without a row of its
// own, gives -330: a status this table does not know is never a success.
PLATFORM_API int32_t ChainTrustStatusToResult(DWORD dwErrorStatus);

// The proxy ("http://host:port", or null for a direct connection) through
// which CertGetCertificateChain fetches a missing issuer from the location
// its child publishes: the one the revocation downloads use, which their
// owner sets here.
PLATFORM_API void CertChainSetRetrievalProxy(LPCSTR proxy);

// A budget of time for the fetches of missing issuers made on this thread,
// which their caller shares with its other downloads (the signature library
// sets one for each signer list, whose downloads all wait within one
// deadline). While one is set, each fetch from a caIssuers location first
// asks pfnBeginFetch how many milliseconds it may take: 0 or less, and no
// request is made; otherwise the fetch takes at most that long (and never
// more than its own limit: lFetchMs when that is above 0 and below 10 s,
// else 10 s), and pfnEndFetch is called when it ends, whatever came of it, so
// that the caller counts the time in between; fOutOfTime is TRUE when it ran
// to the end of a time the budget gave it that was shorter than the fetch's
// own limit (the budget is then used up, though the clocks may differ by a
// moment). A fetch refused or cut short for want of time is not remembered
// as the location's answer: a later chain asks again; one that ran to its
// own limit is the location's answer (nothing, for a while). Answers already
// cached cost nothing and ask nothing. Null, or a budget with a null
// pfnBeginFetch, removes it; the budget is copied, and other threads are not
// affected.
typedef struct _PLATFORM_FETCH_BUDGET {
    void* pvContext;
    LONG (*pfnBeginFetch)(void* pvContext);
    void (*pfnEndFetch)(void* pvContext, BOOL fOutOfTime);
    LONG lFetchMs;
} PLATFORM_FETCH_BUDGET, *PPLATFORM_FETCH_BUDGET;
PLATFORM_API void PlatformSetFetchBudget(const PLATFORM_FETCH_BUDGET* pBudget);
