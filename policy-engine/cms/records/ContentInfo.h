// ContentInfo ::= SEQUENCE { contentType OBJECT IDENTIFIER, content [0]
// EXPLICIT ANY OPTIONAL } of the engine's own CMS codec.
#pragma once

#include <memory>
#include <vector>

#include "cms/records/CmsDer.h"
#include "utils/Encodable.h"
#include "utils/SmallString.h"

class ContentInfo : public Utils::Encodable {
public:
    ContentInfo();
    explicit ContentInfo(const char* contentType);
    ~ContentInfo() override;

    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // The same encoding as pieces laid end to end, without writing it
    // anywhere: views of this object's and its content's bytes and of
    // `made`, valid while none of them changes.
    void EncodePieces(StatusHolder* status, std::vector<CmsDer::View>& pieces, std::vector<CmsDer::Bytes>& made);
    // Known content types: id-data and id-ct-TSTInfo (an OCTET STRING),
    // id-signedData (a SignedData); any other is refused (-1). Nesting past
    // the codec's depth limit is refused.
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    // As Decode, from the bytes of `block`, which a signed-data content may
    // take as its own content (the block is then emptied) instead of copying
    // a large content out of it.
    void DecodeTaking(StatusHolder* status, Utils::ByteArray& block);
    void Clear() override;

    // Makes the content object for the content type; false for an unknown type.
    bool BuildContent();

    const Utils::SmallString& GetContentType() const { return contentType_; }
    void SetContentType(const char* oid) { contentType_ = oid; }
    Utils::Encodable* GetContent() const { return content_; }
    // Lends a content object (not deleted by this object).
    void SetContent(Utils::Encodable* content);

private:
    Utils::SmallString contentType_;
    Utils::Encodable* content_ = nullptr;
    std::unique_ptr<Utils::Encodable> owned_;
    Utils::ByteArray* takeFrom_ = nullptr;  // while DecodeTaking runs
};
