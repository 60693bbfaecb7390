// The retrieval of a missing issuer from the locations its child publishes
// (the caIssuers entries of the authority-information-access extension).
// Internal to the layer; the chain code is its one user.
//
// The location is chosen by whoever made the certificate, so a fetch is
// bounded: http and https only, on ports 80 and 443 (any port in a test
// build), never to a host whose address is loopback, link-local or private
// (loopback allowed in a test build), through the proxy the revocation
// downloads use, 10 s and 1 MiB at most and within the thread's fetch budget
// when its caller set one (PlatformSetFetchBudget), redirects only within the
// same host and port (or from http to https on their default ports). What
// comes back is kept for a day, in the process and in the user's cache
// folder ($XDG_CACHE_HOME/lumidor/issuers, else ~/.cache/lumidor/issuers;
// folder 0700 on a path only the user can change, files 0600, written
// atomically), and a location that gave nothing is remembered there for ten
// minutes; nothing fetched goes into a store.
#pragma once

#include "platform/openssl.h"

#include <string>
#include <vector>

namespace platform::chain {

// The http and https caIssuers locations of `cert`, in its order (at most a
// few).
std::vector<std::string> CaIssuerLocations(X509* cert);

// The certificates published at `url` (the first few of them): a DER or PEM
// certificate, or a PKCS #7 certificates-only bundle in DER or PEM. From the
// process's cache, else the disk cache, else one fetch (whose outcome the
// process and the disk keep: a day when certificates came, ten minutes when
// nothing did, so a URL is fetched once and an offline moment is not
// remembered all day; a fetch the thread's budget refused or cut short is not
// remembered). A host that gave no answer at all (no connection, or not a
// byte within the fetch's own limit) is not asked again for ten minutes, for
// any of its locations. `fetched` tells whether the network may have been
// asked. Empty when nothing could be had.
std::vector<ossl::X509Ptr> CertificatesAt(const std::string& url, bool* fetched = nullptr);

// Of `candidates`, those that may stand as the issuer of `child`: subject
// equal to the child's issuer name, key verifying the child's signature, a CA
// (basic constraints CA, and keyCertSign when key usage is given). Only the
// first few named as the child's issuer are tried, and a key larger than
// 8192 bits is not.
std::vector<ossl::X509Ptr> UsableIssuers(X509* child, const std::vector<ossl::X509Ptr>& candidates);

// UsableIssuers of what `url` publishes for `child`, remembered with the
// location's answer, so that a later chain of the same child takes the same
// answer (certificates, or none) without checking the candidates again.
std::vector<ossl::X509Ptr> IssuersAt(const std::string& url, X509* child);

}  // namespace platform::chain
