// One signer of a message held by CmsSignedData, and the list of them.
#pragma once

#include <memory>
#include <vector>

#include "cms/attributes/CmsAttributeCollection.h"
#include "utils/ByteArray.h"
#include "utils/InputStream.h"
#include "utils/StatusInfo.h"
#include "x509/X509Certificate.h"

class CmsSignedData;

class CmsSignerInfo : public Utils::NonCopyable<CmsSignerInfo> {
public:
    // Reads the signer record; when that fails the record is absent.
    CmsSignerInfo(CmsSignedData& message, DWORD index);
    virtual ~CmsSignerInfo();

    // The attributes of the record (lent out; absent with status 1 when the
    // record is absent). A failed read is kept: every later call returns
    // that failure again.
    void GetSignedAttributes(StatusHolder* status, CmsAttributeCollection** attributes);
    void GetUnsignedAttributes(StatusHolder* status, CmsAttributeCollection** attributes);
    void GetSignerCertificate(StatusHolder* status, X509Certificate& certificate);

    // The platform's check of this signer, by its index, of an attached message.
    void VerifySignature(StatusHolder* status);
    // The platform's check against content kept apart.
    void VerifySignature(StatusHolder* status, const Utils::ByteArray& detachedContent);
    // The own codec's check with the content read from a stream.
    void VerifySignature(StatusHolder* status, Utils::InputStream& content);

    DWORD GetIndex() const { return index_; }
    const CMSG_CMS_SIGNER_INFO* GetRecord() const;
    CmsSignedData& GetMessage() const { return message_; }

private:
    void ReadAttributes(StatusHolder* status, bool signedAttributes);

    // The signer's certificate once found: every check of the signer that
    // asks for it gets the same independent context, not a new parse.
    X509Certificate certificate_;
    std::unique_ptr<CmsAttributeCollection> signed_;
    std::unique_ptr<CmsAttributeCollection> unsigned_;
    StatusHolder signedFailure_, unsignedFailure_;
    Utils::ByteArray record_;
    DWORD index_;
    CmsSignedData& message_;
};

// The signers of a message by index. A signer's record is read when it is
// first asked for, so that a call about one signer of a large message reads
// that signer alone.
class CmsSignerInfoCollection : public Utils::NonCopyable<CmsSignerInfoCollection> {
public:
    explicit CmsSignerInfoCollection(CmsSignedData& message);
    ~CmsSignerInfoCollection();
    uint32_t Count() const { return (uint32_t)items_.size(); }
    CmsSignerInfo* At(uint32_t index) const;
    void Clear() { items_.clear(); }

private:
    CmsSignedData& message_;
    mutable std::vector<std::unique_ptr<CmsSignerInfo>> items_;
};
