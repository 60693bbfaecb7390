// The base of the certificate and CRL extensions: an object made from one
// of the platform's CERT_EXTENSION records, whose value it decodes with the
// platform's structure codec, and the factory that picks the class for an
// extension identifier.
#pragma once

#include <iosfwd>
#include <memory>

#include "platform/codec.h"
#include "platform/wincrypt.h"
#include "utils/Encodable.h"
#include "utils/Memory.h"
#include "utils/Mixins.h"
#include "utils/ObjectIdentifierInfo.h"
#include "utils/SmallString.h"

class X509Extension : public Utils::NonCopyable<X509Extension>,
                      public Utils::Encodable,
                      public Utils::Printable<X509Extension>,
                      public Utils::Identifiable<X509Extension> {
public:
    // `oid` is the class's extension identifier; `source` the record the
    // object is made from (may be null), which must outlive the object.
    X509Extension(const char* oid, StructType structType, PCCERT_EXTENSION source);
    ~X509Extension() override;

    // A decoded extension of the class that the record's identifier names
    // (exact text comparison). -1 for an identifier outside the table (the
    // caller's pointer is left as it was); a decoding failure is wrapped and
    // nothing is handed out.
    static void Factory(StatusHolder* status, PCCERT_EXTENSION extension, std::unique_ptr<X509Extension>* out);

    // The factory's step for one class: constructs a T into *out, then
    // decodes the record's value into it. On a decoding failure the object
    // stays in *out.
    template <typename T>
    static void GetInstance(StatusHolder* status, PCCERT_EXTENSION extension, std::unique_ptr<X509Extension>* out);

    // The platform's one-line text of the value; false (and `text` untouched)
    // when the platform cannot format it.
    bool Format(Utils::SmallString& text) const;

    PCCERT_EXTENSION GetSource() const { return source_; }
    bool IsCritical() const { return source_ && source_->fCritical; }
    Utils::ObjectIdentifierInfo& GetInfo() { return info_; }

    // <display name>=[<one-line text>]
    void Print(std::ostream& os) const;

protected:
    // Decoded platform blocks of the plain kind, from Utils::Allocate.
    struct BlockRelease {
        void operator()(void* block) const noexcept { Utils::Release(block); }
    };
    using Block = std::unique_ptr<BYTE, BlockRelease>;

    // Size query, allocation, decoding into the block; `where` names the
    // status. The previous block is freed first; after a failure the block
    // is empty.
    void DecodeBlock(StatusHolder* status, const BYTE* data, DWORD length, Block& block, const char* where);
    // Encodes a filled platform structure; `where` names the status.
    void EncodeStructure(StatusHolder* status, const void* structure, BYTE* buffer, DWORD* length,
                         const char* where);

private:
    mutable Utils::ObjectIdentifierInfo info_;
    PCCERT_EXTENSION source_;
};

template <typename T>
void X509Extension::GetInstance(StatusHolder* status, PCCERT_EXTENSION extension,
                                std::unique_ptr<X509Extension>* out) {
    out->reset(new T(extension));
    StatusHolder inner;
    (*out)->DecodeBuffer(&inner, extension->Value.pbData, extension->Value.cbData);
    if (StatusInfo::WrapIfFailed(status, &inner, "X509Extension::GetInstance")) return;
    StatusInfo::Create(status, 1, __LINE__, "X509Extension::GetInstance");
}
