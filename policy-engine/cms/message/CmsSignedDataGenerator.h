// Makes a new signed message (a DER ContentInfo of SignedData) with one
// signer: on the platform's message signing, or on the engine's own codec.
//
// Generate applies the signer's policy rule first. The signing export
// tries the platform first and, when that fails, clears the use-platform
// flag and calls Generate again with the same signer and the same out
// bytes: so the out bytes are emptied on every failure, and a second call
// never finds what a failed first one left behind.
#pragma once

#include "cms/message/CmsSigner.h"
#include "utils/ByteArray.h"
#include "utils/StatusInfo.h"

class CmsSignedDataGenerator {
public:
    explicit CmsSignedDataGenerator(bool detached) : detached_(detached) {}

    // Applies the signer's policy, then signs on the path the use-platform
    // flag names. With a content digest the generator must be detached
    // (-206) and signs on its own codec. On failure `out` is empty.
    void Generate(StatusHolder* status, CmsSigner& signer, Utils::ByteArray& out);
    // The platform's CryptSignMessage over the content: -206 for no
    // content, -142 when the size cannot be had, -105 when signing fails.
    void GenerateOnWinCrypt(StatusHolder* status, CmsSigner& signer, Utils::ByteArray& out);
    // The engine's own SignedData and ContentInfo.
    void GenerateOnFramework(StatusHolder* status, CmsSigner& signer, Utils::ByteArray& out);

    bool GetUsePlatform() const { return usePlatform_; }
    void SetUsePlatform(bool value) { usePlatform_ = value; }
    bool IsDetached() const { return detached_; }
    void SetContent(const Utils::ByteArray& content) { content_ = content; }
    const Utils::ByteArray& GetContent() const { return content_; }
    // A digest of content kept elsewhere: when set, that digest is signed
    // instead of the content (own codec, detached only).
    void SetContentDigest(const Utils::ByteArray& digest) { contentDigest_ = digest; }
    const Utils::ByteArray& GetContentDigest() const { return contentDigest_; }

private:
    bool usePlatform_ = true;
    bool detached_;
    Utils::ByteArray content_;
    Utils::ByteArray contentDigest_;
};
