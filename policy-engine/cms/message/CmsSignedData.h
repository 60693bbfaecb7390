// The engine's object around one platform message handle of a signed
// message: its signers, attributes and certificates as the platform reads
// them, the platform's signature checks, and the addition of a signer
// through the platform or through the engine's own codec.
#pragma once

#include <memory>
#include <vector>

#include "cms/message/CmsSigner.h"
#include "cms/records/CmsDer.h"
#include "platform/sign.h"
#include "utils/CryptoProvider.h"
#include "utils/Encodable.h"
#include "x509/X509Store.h"

class CmsSignerInfo;
class CmsSignerInfoCollection;

class CmsSignedData : public Utils::Encodable {
public:
    CmsSignedData();
    // Holds a duplicate of the handle; a failed duplication leaves the object empty.
    explicit CmsSignedData(HCRYPTMSG message);
    ~CmsSignedData() override;

    void SetHandle(StatusHolder* status, HCRYPTMSG message);
    HCRYPTMSG GetHandle() const { return handle_; }

    // The encoded message (CMSG_ENCODED_MESSAGE).
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // Replaces the message by one decoded from the bytes.
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override;

    // The CMSG_CMS_SIGNER_INFO record of a signer into `buffer`.
    void GetSignerInfo(StatusHolder* status, Utils::ByteArray& buffer, DWORD index);
    // The signers, made on first use from the current handle (lent out).
    CmsSignerInfoCollection* GetSignerInfos();
    // The message's certificate store, opened on first use.
    X509Store& GetCertificateStore();
    void GetContent(StatusHolder* status, Utils::ByteArray& content);
    void GetContentType(StatusHolder* status, Utils::SmallString& contentType);

    // Adds one signer, through the platform or the own codec by the
    // use-platform flag. The signer is added to a private copy of the
    // message, with its chain; only when all of it succeeded does this
    // object take the copy, so a failure leaves the object and the caller's
    // message as they were. The signer list and store are then made anew.
    void AddSigner(StatusHolder* status, CmsSigner& signer);
    void SetSignerEncodeInfoParams(StatusHolder* status, CmsSigner& signer, CMSG_SIGNER_ENCODE_INFO* info,
                                   const char* digestOid, const char* signatureOid);
    void AddChain(StatusHolder* status, CmsSigner& signer);
    void AddCertificate(StatusHolder* status, X509Certificate& certificate);
    void GetSignerCertificate(StatusHolder* status, CmsSignerInfo& signer, X509Certificate& certificate);
    void SetUseCryptoApi(bool value) { usePlatform_ = value; }
    bool GetUseCryptoApi() const { return usePlatform_; }
    CryptoProvider& GetDecodingContext() { return context_; }

private:
    void AddSignerOnPlatform(StatusHolder* status, CmsSigner& signer);
    void AddSignerOnFramework(StatusHolder* status, CmsSigner& signer);
    // The own codec's road from an encoding of the message, which is
    // released as soon as it is decoded.
    void AddSignerToEncoding(StatusHolder* status, CmsSigner& signer, Utils::ByteArray&& encoded);
    // The piece of an encoding that is a content the caller discards once it
    // is given: its digest (under `digestOid`, empty when none is known)
    // goes to the message with it, and its memory is let go of as it is
    // copied, so that the content is not held twice in full.
    struct ContentPiece {
        const BYTE* data = nullptr;
        DWORD length = 0;
        const char* digestOid = nullptr;
        const Utils::ByteArray* digest = nullptr;
    };
    // As DecodeBuffer, over an encoding given as pieces laid end to end: the
    // small ones are gathered, a large one is handed to the message as it is.
    void DecodePieces(StatusHolder* status, const std::vector<CmsDer::View>& pieces,
                      const ContentPiece* content = nullptr);
    // Takes the handle and context of another object (which becomes empty).
    void TakeFrom(CmsSignedData& other);

    HCRYPTMSG handle_ = nullptr;
    CryptoProvider context_;
    std::unique_ptr<CmsSignerInfoCollection> signers_;
    X509Store store_;
    bool usePlatform_ = true;
};
