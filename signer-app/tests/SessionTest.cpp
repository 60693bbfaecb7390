// The wizard's work driven without its widgets: reading and loading files,
// choosing the certificate, signing, co-signing and saving.
#include "AppTestSupport.h"

#include "HexText.h"
#include "LibraryCalls.h"
#include "Session.h"

#include "platform/der.h"

#include <QString>

#include <unistd.h>

using namespace apptest;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

class SessionTest : public ::testing::Test {
protected:
    // Each test gets a profile of its own, so keys and files of one test are not seen by the next.
    void SetUp() override { profile = std::make_unique<testsupport::TempProfile>(); }
    void TearDown() override { profile.reset(); }

    // The first certificate of "MY" that has a key, as the certificate page
    // would offer it.
    bool FirstCertificate(QString* publicKey, QString* serial) {
        HCERTSTORE store = Lib::OpenMyStore();
        bool found = false;
        for (PCCERT_CONTEXT c = Lib::EnumCertificates(store, nullptr); c; c = Lib::EnumCertificates(store, c)) {
            *publicKey = HexPublicKey(c->pCertInfo->SubjectPublicKeyInfo.PublicKey);
            *serial = HexSerial(c->pCertInfo->SerialNumber);
            found = true;
            // The loop is left before the next enumeration call takes the context over, so it is
            // freed by hand, after both strings are made and before the store closes.
            Lib::FreeCertificate(c);
            break;
        }
        Lib::CloseStore(store);
        return found;
    }
    std::unique_ptr<testsupport::TempProfile> profile;
};

TEST_F(SessionTest, FirstSignatureOfTheMappedDocumentVerifiesAndIsSaved) {
    if (!Lib::Available("_Sign")) GTEST_SKIP() << "_Sign is not on main yet";
    std::string log;
    ASSERT_TRUE(ImportSigner(&log)) << log;
    // Not a whole number of pages: nothing may be read past the end.
    std::vector<uint8_t> doc(3 * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + 7);
    // The pattern repeats every 251 bytes, which does not divide a page, so no two of the pages
    // are alike: with pages of 4096 bytes the second starts with 80 (4096 % 251), not 0. A page
    // read twice or out of order would show when the content is compared at the end.
    for (size_t i = 0; i < doc.size(); ++i) doc[i] = static_cast<uint8_t>(i % 251);
    const std::string docPath = profile->Path("contrato.bin");
    testsupport::WriteFile(docPath, doc);

    SignatureSession session;
    session.CurrentOp = op::kFirstSignature;
    std::vector<int> steps;
    ASSERT_EQ(session.ReadDocument(Q(docPath), [&](int p) { steps.push_back(p); }), ReadResult::Ok);
    EXPECT_EQ(session.DocLen, static_cast<int>(doc.size()));
    EXPECT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), 100);
    QString key, serial;
    ASSERT_TRUE(FirstCertificate(&key, &serial));
    // Tried before the real choice, while no certificate is held, so the null check after it shows
    // that a refused key leaves nothing selected.
    EXPECT_FALSE(session.ChooseCertificate("00", serial));  // not in "MY"
    EXPECT_EQ(session.SignerCert, nullptr);
    ASSERT_TRUE(session.ChooseCertificate(key, serial));
    ASSERT_NE(session.SignerCert, nullptr);
    EXPECT_EQ(session.SigningTime.size(), 12);
    // Has to be asked before signing, because the session lets go of the document once the
    // signature is made.
    EXPECT_TRUE(session.DocumentUnchanged());

    // 1 is the success code; any other value is turned into the library's own description in the
    // failure message.
    const int code = session.FirstSignature(QString(), QString(), flags::SignCrl(false));
    ASSERT_EQ(code, 1) << Lib::ErrorDescription(code).toStdString();
    ASSERT_NE(session.SignedBytes, nullptr);
    EXPECT_EQ(session.DocData, nullptr);  // released once signed
    EXPECT_EQ(session.DocLen, 0);

    const std::string saved = profile->Path("contrato.bin.DVQ");
    ASSERT_EQ(session.SaveSignedBytes(Q(saved)), SaveResult::Ok);
    EXPECT_EQ(testsupport::ReadFile(saved),
              std::vector<uint8_t>(session.SignedBytes, session.SignedBytes + session.SignedLen));
    std::string out;
    const std::string content = profile->Path("conteudo.bin");
    // OpenSSL checks the saved file independently of the library that signed it, with the test
    // root as its trust anchor. "-purpose any" keeps the certificate's purpose from deciding the
    // result, and "-out" writes the content carried in the signature, which must be the document
    // byte for byte.
    EXPECT_EQ(testsupport::Run("openssl cms -verify -binary -inform DER -in " + testsupport::Quote(saved) +
                                   " -CAfile " + testsupport::Quote(testsupport::Pki("root.pem")) +
                                   " -purpose any -out " + testsupport::Quote(content),
                               &out),
              0)
        << out;
    EXPECT_EQ(testsupport::ReadFile(content), doc);
}

// DER, Base64 with and without the PKCS7 lines are loaded; anything else
// leaves no message, even after a file that loaded.
TEST_F(SessionTest, LoadsDerAndBase64AndRefusesTheRest) {
    if (!Lib::Available("_SignedDataLoad")) GTEST_SKIP() << "_SignedDataLoad is not on main yet";
    const std::string sample = testsupport::SourceRoot() + "/signer-app/resources/exemplo.dvq";
    std::string b64;
    ASSERT_EQ(testsupport::Run("openssl base64 -in " + testsupport::Quote(sample), &b64), 0);
    testsupport::WriteText(profile->Path("bare.txt"), b64);
    // The output of openssl base64 ends with a line break, so the END line starts on a line of its
    // own.
    testsupport::WriteText(profile->Path("pem.p7b"), "-----BEGIN PKCS7-----\n" + b64 + "-----END PKCS7-----\n");
    testsupport::WriteText(profile->Path("texto.txt"), "isto não é uma assinatura\n");
    testsupport::WriteText(profile->Path("vazio.dvq"), "");
    struct Case {
        std::string path;
        LoadResult result;
        ReadResult read;
    };
    // The two results are separate: a text file and an empty file are read without error and fail
    // only as signatures, while the missing file already fails on opening.
    const Case cases[] = {
        {sample, LoadResult::Ok, ReadResult::Ok},
        {profile->Path("bare.txt"), LoadResult::Ok, ReadResult::Ok},
        {profile->Path("pem.p7b"), LoadResult::Ok, ReadResult::Ok},
        {profile->Path("texto.txt"), LoadResult::NotASignature, ReadResult::Ok},
        {profile->Path("vazio.dvq"), LoadResult::NotASignature, ReadResult::Ok},
        {profile->Path("nada.dvq"), LoadResult::ReadFailed, ReadResult::OpenFailed},
    };
    SignatureSession session;
    // Loading the sample first gives the session a message to lose, so a handle left over from the
    // earlier file would be caught in the refused cases.
    for (const Case& c : cases) {
        // Each load starts after a file that loaded.
        ASSERT_EQ(session.LoadSignatureFile(Q(sample)), LoadResult::Ok);
        ASSERT_NE(session.MsgHandle, nullptr);
        // Starts with a value that no case expects, so a load that leaves it unset fails the
        // check.
        ReadResult read = ReadResult::ReadFailed;
        EXPECT_EQ(session.LoadSignatureFile(Q(c.path), {}, &read), c.result) << c.path;
        EXPECT_EQ(read, c.read) << c.path;
        EXPECT_EQ(session.MsgHandle != nullptr, c.result == LoadResult::Ok) << c.path;
        if (c.result == LoadResult::Ok) {
            EXPECT_EQ(Lib::SignerInfoCount(session.MsgHandle), 1) << c.path;
            // The length is that of the file as stored, so for the Base64 cases it counts the
            // text, not the decoded DER.
            EXPECT_EQ(session.SigFileLen, static_cast<int>(testsupport::ReadFile(c.path).size())) << c.path;
        }
        EXPECT_TRUE(session.WorkflowText.isEmpty());
    }
}

// The value is a DER UTCTime: tag 0x17, length 0x0D (13, for twelve digits and the "Z"), then the
// characters, 15 bytes in all. In the first case the literal is split after \x0D because the
// digits that follow would otherwise be read as part of the hex escape. A time that is not twelve
// characters long must give no bytes at all, not a cut or padded element.
TEST(SessionSigningTime, IsOneUtcTimeElementOrNothing) {
    struct Case {
        const char* time;
        QByteArray value;
    };
    const Case cases[] = {
        {"261218225500", QByteArray("\x17\x0D" "261218225500Z", 15)},
        {"", QByteArray()},
        {"2612182255", QByteArray()},      // too short
        {"26121822550000", QByteArray()},  // too long
    };
    for (const Case& c : cases) {
        SignatureSession session;
        session.SigningTime = QString::fromLatin1(c.time);
        const QByteArray value = session.SigningTimeValue();
        // Compared as hex so that a failure prints readable bytes.
        EXPECT_EQ(value.toHex(), c.value.toHex()) << c.time;
        if (value.isEmpty()) continue;
        // The element is read back whole, with nothing after it.
        der::Reader r(reinterpret_cast<const uint8_t*>(value.constData()), static_cast<size_t>(value.size()));
        der::Reader contents;
        ASSERT_TRUE(r.Read(der::kUtcTime, contents)) << c.time;
        // Bytes left in the reader would mean that the encoded length is smaller than the value
        // returned.
        EXPECT_TRUE(r.empty());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(contents.data()), contents.size()),
                  std::string(c.time) + "Z");
    }
}

}  // namespace
