// The engine's own CMS codec over hostile input: a ContentInfo (and the
// SignedData, SignerInfo and attribute records inside it) decoded, and what
// decodes is encoded again and must give the input back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cms/records/ContentInfo.h"
#include "cms/records/SignedData.h"
#include "utils/InputStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    ContentInfo ci;
    StatusHolder status;
    ci.DecodeBuffer(&status, data, (DWORD)size);
    if (!StatusInfo::IsOk(status)) return 0;
    Utils::ByteArray out;
    ci.Encode(&status, out);
    if (!StatusInfo::IsOk(status) || out.Length() != size || memcmp(out.Data(), data, size) != 0) abort();
    if (auto* sd = dynamic_cast<SignedData*>(ci.GetContent())) {
        for (SignerInfo* si : sd->SignerInfos()) {
            Utils::ByteArrayInputStream content(sd->content);
            Utils::ByteArray digest;
            si->DigestContent(&status, content, digest);
            for (Attribute* a : si->SignedAttributes()) {
                auto typed = CmsAttribute::Create(a->GetType());
                a->GetValue(&status, typed.get());
                if (StatusInfo::IsOk(status)) typed->Encode(&status, out);
            }
        }
    }
    return 0;
}
