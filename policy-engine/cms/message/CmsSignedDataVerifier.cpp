#include "cms/message/CmsSignedDataVerifier.h"

#include <cstdint>
#include <vector>

#include "cms/attributes/CmsAttribute.h"
#include "cms/message/CmsSignedData.h"
#include "cms/message/CmsSignerInfo.h"
#include "utils/ResultCodes.h"

CmsSignedDataVerifier::CmsSignedDataVerifier(CmsSignedData& message, uint32_t depth)
    : message_(message), depth_(depth) {}

CmsSignedDataVerifier::~CmsSignedDataVerifier() = default;

void CmsSignedDataVerifier::Verify(StatusHolder* status) {
    static const char* kWhere = "CmsSignedDataVerifier::Verify";
    CmsSignerInfoCollection* signers = message_.GetSignerInfos();
    const uint32_t count = signers ? signers->Count() : 0;
    StatusHolder result;
    StatusInfo::Create(&result, Utils::OK, __LINE__, kWhere);
    DestroyAll();

    StatusHolder inner;
    Utils::SmallString contentType;
    message_.GetContentType(&inner, contentType);
    if (StatusInfo::WrapIfFailed(status, &inner, kWhere)) return;
    certificateVerifier_.timeStampMode = contentType == CmsOids::kTstInfo;

    // The detached content is read once; every signer checks the same bytes.
    Utils::ByteArray content;
    if (externalContent) {
        std::vector<uint8_t> bytes;
        BYTE block[16384];
        for (;;) {
            int64_t got = externalContent->Read(block, sizeof block);
            if (got == 0) break;
            if (got < 0 || got > (int64_t)sizeof block || bytes.size() + (uint64_t)got > UINT32_MAX) {
                StatusInfo::Create(status, Utils::kGenericFailure, __LINE__, kWhere, "Falha na leitura do conteudo");
                return;
            }
            bytes.insert(bytes.end(), block, block + got);
        }
        content = Utils::ByteArray(bytes);
    }

    for (uint32_t i = 0; i < count; ++i) {
        CmsSignerInfo* signer = signers->At(i);
        if (!signer) continue;
        auto verifier = std::make_unique<CmsSignerInfoVerifier>(*this, *signer);
        StatusHolder outcome;
        if (externalContent) {
            Utils::ByteArrayInputStream stream(content);
            verifier->Verify(&outcome, stream);
        } else {
            verifier->Verify(&outcome);
        }
        if (StatusInfo::IsOk(result) && !StatusInfo::IsOk(outcome)) result = std::move(outcome);
        Add(std::move(verifier));
    }
    if (StatusInfo::IsOk(result)) {
        StatusInfo::Create(status, Utils::OK, __LINE__, kWhere);
        return;
    }
    StatusInfo::Wrap(status, &result, __LINE__, kWhere);
}
