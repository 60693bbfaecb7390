// The receipt (_GeraRecibo): the signer list rendered as a plain report or
// as tag-structured text, optionally after the signed document.
#include "ReceiptRender.h"

#include <cstdlib>
#include <string>

#include "Holders.h"
#include "LogDispatch.h"
#include "ReceiptParts.h"
#include "marsibel/Receipt.h"
#include "marsibel/Messages.h"
#include "marsibel/ResultCodes.h"
#include "platform/message.h"

namespace result = marsibel::result;

namespace receipt {

namespace {

constexpr int32_t kReceiptException = result::RECEIPT_EXCEPTION;

}  // namespace

}  // namespace receipt

namespace {

struct SignerListHolder {
    SignerInfoItem* list = nullptr;
    int32_t count = 0;
    ~SignerListHolder() {
        if (list) _FreeSignerInfoList(list, count > 0 ? count : 0);
    }
};

}  // namespace

MARSIBEL_API int32_t _GeraRecibo(HCRYPTMSG message, uint32_t verifyFlags, uint32_t crlFlags, int32_t reserved,
                                 uint32_t receiptMask, char** outReceipt, DWORD* outLength) {
    if (!outReceipt || !outLength) return result::NULL_POINTER;
    return GuardExport("GeraRecibo", receipt::kReceiptException, [&]() -> int32_t {
        const uint32_t mask = receiptMask == 0 ? 0xFFFFu : receiptMask;
        const bool tags = (mask & RECEIPT_TAGS) != 0;
        int32_t result = 0;
        std::string blocks;
        {
            // A list whose builder reported a failure but handed over its
            // records (a signer without its certificate) is rendered; the
            // list is released on every way out.
            SignerListHolder signers;
            _BuildSignerInfoList(message, verifyFlags, crlFlags, reserved, &signers.list, &signers.count);
            try {
                for (int32_t i = 0; signers.list && i < signers.count; ++i) {
                    const SignerInfoItem& s = signers.list[i];
                    std::string hash;
                    if (mask & RECEIPT_SIGNATURE) receipt::GetSignedHash(message, static_cast<DWORD>(i), &hash);
                    blocks += tags ? receipt::TagSigner(s, mask, hash) : receipt::PlainSigner(s, i + 1, mask, hash);
                }
            } catch (...) {
                LogException("GeraRecibo", receipt::kReceiptException);
                result = receipt::kReceiptException;
            }
        }

        HeapPtr<BYTE> content;
        DWORD contentLength = 0;
        const int32_t read = _SignedDataExtractContent(message, content.out(), &contentLength);
        if (result != receipt::kReceiptException) result = read;
        const std::string_view document =
            read == 1 && content ? std::string_view(reinterpret_cast<const char*>(content.get()), contentLength)
                                      : std::string_view();

        std::string text;
        if (tags) {
            std::string inner;
            if ((mask & RECEIPT_DOCUMENT) && read == 1) receipt::WriteReceiptElement(inner, "DOC", document);
            inner += blocks;
            receipt::WriteReceiptElementRaw(text, "OUTPUT", inner);
        } else {
            if (mask & RECEIPT_DOCUMENT) {
                text.append("Documento\r\n").append(receipt::kRule).append(document).append("\r\n");
                text.append(receipt::kRule).append("\r\n");
            }
            text.append("Signatários do documento:\r\n").append(blocks);
        }

        if (text.size() > 0xFFFFFFFEu) return result::NO_MEMORY;
        char* block = HeapText(text);
        if (!block) return result::NO_MEMORY;
        *outReceipt = block;
        *outLength = static_cast<DWORD>(text.size());
        return result;
    });
}
