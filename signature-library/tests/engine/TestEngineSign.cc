// The stand-in engine's signature: the platform signs the content with the
// signing parameters the library passed, as the real engine does, and like
// the real engine it leaves the parameters' revocation lists out, so that a
// test sees the library put a fetched list into the message itself.
#include <cstdlib>

#include "pelorin/Exports.h"
#include "platform/sign.h"

extern "C" int32_t test_engine_sign(const void* para, int32_t detached, uint32_t count,
                                    const unsigned char* const* contents, const uint32_t* lengths, void* result) {
    if (!para || !result) return -601;
    CRYPT_SIGN_MESSAGE_PARA p = *static_cast<const CRYPT_SIGN_MESSAGE_PARA*>(para);
    p.cMsgCrl = 0;
    p.rgpMsgCrl = nullptr;
    const BYTE** parts = const_cast<const BYTE**>(contents);
    DWORD* sizes = const_cast<DWORD*>(reinterpret_cast<const DWORD*>(lengths));
    DWORD cb = 0;
    if (!CryptSignMessage(&p, detached, count, parts, sizes, nullptr, &cb)) return -105;
    auto* block = static_cast<BYTE*>(std::malloc(cb ? cb : 1));
    if (!block) return -105;
    if (!CryptSignMessage(&p, detached, count, parts, sizes, block, &cb)) {
        std::free(block);
        return -105;
    }
    auto* pair = static_cast<OvikSignResult*>(result);
    pair->cbEncoded = cb;
    pair->pbEncoded = block;
    return 1;
}
