// Signature files changed after signing (one byte of the content, of a
// signature value or of a signing time) listed by both signer-list builders,
// with the engine bound and not, with and without a workflow text, over a
// chain that is valid and one that is not. A changed signer is never valid:
// its signature status is negative, its status text says why, and the
// receipt calls it "inválida". The untouched signers keep their verdicts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Asn1oid.h"
#include "LibraryTestSupport.h"
#include "SignedFileEdits.h"
#include "marsibel/ErrorTexts.h"
#include "marsibel/Lists.h"
#include "marsibel/Messages.h"
#include "marsibel/Receipt.h"
#include "marsibel/Settings.h"
#include "platform/message.h"
#include "testsupport.h"

using testsupport::Pki;
using testsupport::Quote;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kNoCrl = 0x81;  // as the wizard lists without "Verificar CRL"

using testsupport::FileChange;

std::string S(const char* p) { return p ? p : ""; }

class ChangedFiles : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        libtest::TrustTestPki();
        engineBound = GetParam();
        savedVerify = Asn1oid::EngineVerifyMessage();
        if (engineBound) {
            ASSERT_EQ(_LoadAdapter(LUMIDOR_APP_DIR), 1);
            ASSERT_NE(Asn1oid::EngineVerifyMessage(), nullptr);
        } else {
            Asn1oid::SetEngineVerifyMessage(nullptr);  // as when the engine could not be loaded
        }
        testsupport::WriteText(tmp.Path("doc.txt"), "Contrato de prestação de serviços.\nAs partes concordam.\n");
        content = testsupport::ReadFile(tmp.Path("doc.txt"));
        // Signers whose chain is valid (the committed A1 and A3), and the same
        // holders' keys in certificates that expired before the signing.
        good = {Pki("a1"), Pki("a3")};
        std::string log;
        bad = testsupport::ExpiredTestSigners(tmp.dir(), &log);
        ASSERT_EQ(bad.size(), 2u) << log;
    }
    void TearDown() override { Asn1oid::SetEngineVerifyMessage(savedVerify); }

    // A first signature and a co-signature of the document by the two
    // signers, with a workflow text on the first signer when asked.
    Bytes SignedFile(const std::vector<std::string>& signers, bool detached, bool workflow) {
        std::string log;
        Bytes file = testsupport::SignAndCoSign(tmp.dir(), tmp.Path("doc.txt"), signers, detached, &log);
        EXPECT_FALSE(file.empty()) << log;
        if (workflow) {
            Bytes with;
            EXPECT_TRUE(testsupport::AddWorkflowAttribute(
                file, "<RECEPIENTS><RECEPIENT><INDEX>1</INDEX><NAME>Ana</NAME><CPF>1</CPF></RECEPIENT></RECEPIENTS>",
                &with));
            file = with;
        }
        return file;
    }

    bool engineBound = false;
    OvikVerifyMessageFn savedVerify = nullptr;
    testsupport::TempProfile profile;
    testsupport::TempDir tmp;
    Bytes content;
    std::vector<std::string> good, bad;
};

TEST_P(ChangedFiles, AChangedSignerIsNeverValid) {
    for (bool detached : {false, true}) {
        for (bool workflow : {false, true}) {
            for (bool chainValid : {true, false}) {
                const Bytes signedFile = SignedFile(chainValid ? good : bad, detached, workflow);
                for (FileChange change : {FileChange::None, FileChange::Content, FileChange::SignatureValue,
                                          FileChange::SigningTime}) {
                    const std::string what = std::string(detached ? "detached" : "attached") +
                                             (workflow ? ", workflow" : "") +
                                             (chainValid ? ", valid chain" : ", expired certificates") +
                                             (engineBound ? ", engine" : ", no engine") + ", " + testsupport::FileChangeName(change);
                    SCOPED_TRACE(what);
                    Bytes file = signedFile;
                    Bytes doc = content;
                    const std::set<int> changed = testsupport::ApplyChange(change, detached, &file, &doc);
                    ASSERT_EQ(changed.count(-1), 0u);

                    HCRYPTMSG h = nullptr;
                    ASSERT_EQ(_SignedDataLoad(&h, file.data(), (DWORD)file.size()), 0);
                    SignerInfoItem* list = nullptr;
                    int32_t count = 0;
                    if (detached)
                        _BuildSignerInfoListDetached(h, doc.data(), (int32_t)doc.size(), 2, kNoCrl, 0, &list, &count);
                    else
                        _BuildSignerInfoList(h, 2, kNoCrl, 0, &list, &count);
                    ASSERT_EQ(count, 2);
                    ASSERT_NE(list, nullptr);
                    for (int i = 0; i < count; ++i) {
                        const SignerInfoItem& s = list[i];
                        const std::string text = S(s.aszStatusText);
                        if (changed.count(i)) {
                            EXPECT_LT(s.iSignatureStatus, 0) << "signer " << i;
                            // The failed check is the first line of the text.
                            EXPECT_EQ(text.rfind("\r\n" + S(_ErrorDescription(s.iSignatureStatus)), 0), 0u)
                                << "signer " << i << ": " << text;
                            continue;
                        }
                        if (!chainValid) {
                            // Expired: the chain fails, and the engine's verdict with it.
                            EXPECT_EQ(s.iChainStatus, -314) << "signer " << i;
                            EXPECT_FALSE(text.empty()) << "signer " << i;
                            if (!engineBound) {
                                EXPECT_GE(s.iSignatureStatus, 0) << "signer " << i << ": " << text;
                            }
                            continue;
                        }
                        EXPECT_GE(s.iSignatureStatus, 0) << "signer " << i << ": " << text;
                        EXPECT_EQ(text, "") << "signer " << i;
                    }
                    _FreeSignerInfoList(list, count);

                    // The receipt's own list: every changed signer "inválida".
                    char* receipt = nullptr;
                    DWORD length = 0;
                    _GeraRecibo(h, 0, 0x80, 0, 0, &receipt, &length);
                    ASSERT_NE(receipt, nullptr);
                    const std::vector<std::string> verdicts = testsupport::ReceiptVerdicts(std::string(receipt, length));
                    free(receipt);
                    ASSERT_EQ(verdicts.size(), 2u);
                    for (int i : changed) EXPECT_EQ(verdicts[(size_t)i], "inválida") << "signer " << i;
                    if (change == FileChange::None && chainValid && !detached) {
                        for (const std::string& v : verdicts) EXPECT_EQ(v, "válida");
                    }
                    CryptMsgClose(h);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, ChangedFiles, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Bound" : "NotBound"; });

}  // namespace
