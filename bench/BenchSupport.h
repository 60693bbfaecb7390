// What the benchmarks share: the content as a read-only mapping, writing a
// made signature out whole, so that it can be checked after the run, and the
// entries of a large revocation list.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/wintypes.h"

namespace bench {

// The file as a read-only mapping instead of a copy in memory; empty (null
// data) when the file cannot be opened or mapped, or is empty.
struct Mapped {
    const uint8_t* data = nullptr;
    size_t size = 0;
    explicit Mapped(const std::string& path) {
        int fd = open(path.c_str(), O_RDONLY);
        struct stat st {};
        if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size > 0) {
            void* p = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                data = static_cast<const uint8_t*>(p);
                size = (size_t)st.st_size;
                madvise(p, size, MADV_SEQUENTIAL);
            }
        }
        if (fd >= 0) close(fd);
    }
    ~Mapped() {
        if (data) munmap(const_cast<uint8_t*>(data), size);
    }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
};

// Writes the bytes to the file (created or truncated, 0600); a failed open
// or write leaves what was written so far.
inline void WriteFileWhole(const std::string& path, const BYTE* p, size_t n) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    size_t done = 0;
    while (fd >= 0 && done < n) {
        ssize_t w = write(fd, p + done, n - done);
        if (w <= 0) break;
        done += (size_t)w;
    }
    if (fd >= 0) close(fd);
}

// Adds `count` entries revoked at `when` to the list, with 16-byte serial
// numbers, as CAs issue them.
inline void AddRevokedSerials(X509_CRL* crl, int count, ASN1_TIME* when) {
    BIGNUM* bn = BN_new();
    for (int i = 0; i < count; ++i) {
        X509_REVOKED* r = X509_REVOKED_new();
        BN_set_word(bn, 0x1000000u + static_cast<unsigned>(i));
        BN_lshift(bn, bn, 96);
        BN_add_word(bn, 0xABCDEFu);
        ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
        X509_REVOKED_set_serialNumber(r, serial);
        X509_REVOKED_set_revocationDate(r, when);
        ASN1_INTEGER_free(serial);
        X509_CRL_add0_revoked(crl, r);
    }
    BN_free(bn);
}

}  // namespace bench
