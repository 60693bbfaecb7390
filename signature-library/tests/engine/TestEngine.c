/* A stand-in for the engine, for the library's binding tests: it exports the
   engine's entry points by name with their argument lists, and answers each
   call with a result of its own (so a test sees which function ran) after
   counting the call. Given signing parameters, OvikSignMessage signs for real
   (TestEngineSign.cc: not .cpp, so that the test program's glob leaves it
   out) and answers 1. Built once with and once without OvikAddSigner. */
#include <stdint.h>

#define TEST_ENGINE_API __attribute__((visibility("default")))

TEST_ENGINE_API int32_t test_engine_calls = 0;

int32_t test_engine_sign(const void* para, int32_t detached, uint32_t count, const unsigned char* const* contents,
                         const uint32_t* lengths, void* result);

TEST_ENGINE_API int32_t OvikSignMessage(const char* policy, const char* version, const void* para, int32_t detached,
                                        uint32_t count, const unsigned char* const* contents,
                                        const uint32_t* lengths, unsigned char* unused, void* result) {
    (void)policy; (void)version; (void)unused;
    ++test_engine_calls;
    if (para) return test_engine_sign(para, detached, count, contents, lengths, result);
    return 11;
}

TEST_ENGINE_API int32_t OvikVerifyMessage(void* message, uint32_t index, const void* certificate) {
    (void)message; (void)index; (void)certificate;
    ++test_engine_calls;
    return 12;
}

#ifdef TEST_ENGINE_WITH_ADD_SIGNER
TEST_ENGINE_API int32_t OvikAddSigner(const char* policy, const char* version, void** message,
                                      const void* certificate, const void* signedAttrs, uint32_t signedCount,
                                      const void* unsignedAttrs, uint32_t unsignedCount) {
    (void)policy; (void)version; (void)message; (void)certificate; (void)signedAttrs; (void)signedCount;
    (void)unsignedAttrs; (void)unsignedCount;
    ++test_engine_calls;
    return 13;
}
#endif
