// The message store provider (CERT_STORE_PROV_MSG): a live view of an open
// message's certificates and CRLs. The provider holds its own reference of
// the message, so the store stays usable after the caller closes its handle.
#include "store/StoreProvider.h"

#include "platform/message.h"

namespace platform::msg {

namespace {

class MessageStoreProvider : public certstore::CertStoreProvider {
public:
    explicit MessageStoreProvider(HCRYPTMSG h) : h_(CryptMsgDuplicate(h)) {}
    ~MessageStoreProvider() override { CryptMsgClose(h_); }
    MessageStoreProvider(const MessageStoreProvider&) = delete;
    MessageStoreProvider& operator=(const MessageStoreProvider&) = delete;

    bool ok() const { return h_ != nullptr; }

    std::vector<std::vector<uint8_t>> Certificates() override {
        std::vector<std::vector<uint8_t>> out;
        platform::msg::Certificates(h_, out);
        return out;
    }
    std::vector<std::vector<uint8_t>> Crls() override {
        std::vector<std::vector<uint8_t>> out;
        platform::msg::Crls(h_, out);
        return out;
    }
    bool AddCertificate(const uint8_t* data, size_t size) override {
        return platform::msg::AddCertificate(h_, data, size);
    }
    bool AddCrl(const uint8_t* data, size_t size) override { return platform::msg::AddCrl(h_, data, size); }
    bool DeleteCertificate(const uint8_t* data, size_t size) override {
        return platform::msg::RemoveCertificate(h_, data, size);
    }
    bool DeleteCrl(const uint8_t* data, size_t size) override { return platform::msg::RemoveCrl(h_, data, size); }

private:
    HCRYPTMSG h_;
};

std::shared_ptr<certstore::CertStoreProvider> MakeProvider(HCRYPTMSG h) {
    if (!IsMessage(h)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto p = std::make_shared<MessageStoreProvider>(h);
    if (!p->ok()) return nullptr;
    return p;
}

const bool g_registered = [] {
    certstore::SetMessageStoreProviderFactory(&MakeProvider);
    return true;
}();

}  // namespace

}  // namespace platform::msg

