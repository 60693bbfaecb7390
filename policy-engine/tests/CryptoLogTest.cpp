// The engine's diagnostic log: where it lives, when it writes, the line
// form, whole lines from two threads, and the module table.
#include <gtest/gtest.h>

// OpenSSL before the platform headers, whose structure names overlap its own.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/keys.h"
#include "testsupport.h"
#include "utils/CryptoLog.h"
#include "x509/X509Certificate.h"

namespace fs = std::filesystem;

namespace {

const std::string kPrefix = R"(\[\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2}(\.\d{3})?\])";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// A profile whose data folder holds Ovik/Pelorin.txt (empty).
struct LogProfile {
    testsupport::TempProfile profile;
    std::string file = profile.Path("home/.local/share/Ovik/Pelorin.txt");
    LogProfile() {
        fs::create_directories(profile.Path("home/.local/share/Ovik"));
        testsupport::WriteText(file, "");
    }
};

// The version in a module's version record, read from the file by objcopy.
std::string VersionRecordOf(const std::string& path) {
    testsupport::TempDir dir;
    std::string out = dir.Path("section.bin");
    if (testsupport::Run("objcopy -O binary --only-section=.lumidor_version " + testsupport::Quote(path) + " " +
                         testsupport::Quote(out)) != 0)
        return "";
    std::vector<uint8_t> b = testsupport::ReadFile(out);
    if (b.size() < 16 || std::string(b.begin(), b.begin() + 7) != "LMDVER1") return "";
    auto word = [&](size_t at) { return std::to_string(b[at] | (b[at + 1] << 8)); };
    return word(8) + "." + word(10) + "." + word(12) + "." + word(14);
}

// A test PKI certificate whose key lies in a new container of the current
// profile, protected by a passphrase when one is given.
PCCERT_CONTEXT CertificateWithKey(const std::string& name, const std::string& container, const char* passphrase) {
    return testsupport::CertificateWithKey(testsupport::Pki(name + ".der"), testsupport::Pki(name + ".key"),
                                           container, passphrase);
}

}  // namespace

TEST(CryptoLog, WithoutTheFileNothingIsCreatedOrWritten) {
    testsupport::TempProfile profile;
    std::string data = profile.Path("home/.local/share");
    CryptoLog log;
    log.Open();
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log.GetPath(), data + "/Ovik/Pelorin.txt");
    log.Write("a\nb");
    log.Printf("%s %d", "x", 1);
    log.LogModules();
    StatusHolder status;
    StatusInfo::Create(&status, -1, 1, "Here");
    log.LogStatus(&status);
    EXPECT_TRUE(fs::is_empty(data));

    // A folder without the file: still nothing.
    fs::create_directories(data + "/Ovik");
    CryptoLog second;
    second.Open();
    second.Write("a");
    EXPECT_TRUE(fs::is_empty(data + "/Ovik"));
}

TEST(CryptoLog, LinesCarryTheTimePrefixAndEndWithLineFeeds) {
    LogProfile p;
    CryptoLog log;
    log.Open();
    ASSERT_TRUE(log.IsOpen());
    EXPECT_EQ(log.GetPath(), p.file);

    // "a", an empty line, "b": flushed at once, since the text does not end
    // with a line feed.
    log.Write("a\n\nb");
    std::string text = testsupport::ReadText(p.file);
    std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(kPrefix + "a"))) << lines[0];
    EXPECT_EQ(lines[1], "");
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(kPrefix + "b"))) << lines[2];
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);

    // "x" CR LF: one prefixed line, left in the buffer until a flush.
    log.Write("x\r\n");
    EXPECT_EQ(testsupport::ReadText(p.file), text);
    // Carriage returns are dropped everywhere; a line of them only is empty.
    log.Write("y\r\r\nz");
    lines = Lines(testsupport::ReadText(p.file));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(kPrefix + "x")));
    EXPECT_TRUE(std::regex_match(lines[4], std::regex(kPrefix + "y")));
    EXPECT_TRUE(std::regex_match(lines[5], std::regex(kPrefix + "z")));
    EXPECT_TRUE(std::regex_match(Lines(text)[0], std::regex(kPrefix + "a")));

    // UTF-8 stays as it is; printf texts are never cut; null "%s" is "(null)".
    std::string longText(300, 'L');
    const char* absent = nullptr;
    CryptoLog* viaPointer = &log;  // printf checks would flag the null argument
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-overflow"
#pragma GCC diagnostic ignored "-Wformat"
    viaPointer->Printf("Início da execução. %s %s", absent, longText.c_str());
#pragma GCC diagnostic pop
    lines = Lines(testsupport::ReadText(p.file));
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(kPrefix + "Início da execução\\. \\(null\\) L{300}")))
        << lines.back();

    // After detach, writes are no-ops and the file is complete.
    log.Detach();
    EXPECT_FALSE(log.IsOpen());
    std::string closed = testsupport::ReadText(p.file);
    log.Write("after");
    log.Printf("%s", "after");
    EXPECT_EQ(testsupport::ReadText(p.file), closed);
    // Appends to what was there.
    CryptoLog again;
    again.Open();
    again.Write("next");
    EXPECT_EQ(testsupport::ReadText(p.file).rfind(closed, 0), 0u);
}

TEST(CryptoLog, StatusChainIsWrittenLineByLine) {
    LogProfile p;
    CryptoLog log;
    log.Open();
    StatusHolder inner, outer;
    StatusInfo::Create(&inner, -109, 12, "Utils::HttpRetriever::Get", "Status 404");
    StatusInfo::Wrap(&outer, &inner, 34, "X509CertificateVerifier::RetrieveCrl");
    log.LogStatus(&outer);
    StatusHolder empty;
    log.LogStatus(&empty);
    log.LogStatus(nullptr);
    log.Detach();
    std::vector<std::string> lines = Lines(testsupport::ReadText(p.file));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(kPrefix + R"(Status\[Code=-109\|At=X509CertificateVerifier::RetrieveCrl\(34\).*)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(kPrefix + R"(Status\[Code=-109\|At=Utils::HttpRetriever::Get\(12\)\|Info=Status 404\])")))
        << lines[1];
}

TEST(CryptoLog, TwoThreadsWriteWholeLinesOnly) {
    LogProfile p;
    CryptoLog log;
    log.Open();
    constexpr int kLines = 2000;
    auto writer = [&](char tag) {
        std::string line(50, tag);
        for (int i = 0; i < kLines; ++i) {
            if (i % 3 == 0)
                log.Printf("%s %d", line.c_str(), i);
            else
                log.Write((line + " " + std::to_string(i) + (i % 2 ? "\n" : "")).c_str());
        }
    };
    std::thread a(writer, 'A'), b(writer, 'B');
    a.join();
    b.join();
    log.Detach();
    std::vector<std::string> lines = Lines(testsupport::ReadText(p.file));
    ASSERT_EQ(lines.size(), 2u * kLines);
    std::regex whole(kPrefix + "(A{50}|B{50}) \\d+");
    int as = 0, bs = 0;
    for (const auto& line : lines) {
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
        (line.find('A') != std::string::npos ? as : bs)++;
    }
    EXPECT_EQ(as, kLines);
    EXPECT_EQ(bs, kLines);
}

TEST(CryptoLog, ModuleTableListsTheLoadedModulesWithTheirVersions) {
    const std::string marsibel = std::string(LUMIDOR_APP_DIR) + "/libmarsibel.so";
    const std::string pelorin = std::string(LUMIDOR_APP_DIR) + "/libpelorin.so";
    void* m = dlopen(marsibel.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(m, nullptr) << dlerror();
    void* e = dlopen(pelorin.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(e, nullptr) << dlerror();

    std::string marsibelVersion = VersionRecordOf(marsibel), pelorinVersion = VersionRecordOf(pelorin);
    ASSERT_FALSE(marsibelVersion.empty());
    ASSERT_FALSE(pelorinVersion.empty());
    EXPECT_EQ(GetModuleVersion("libmarsibel.so").Str(), marsibelVersion);
    EXPECT_EQ(GetModuleVersion(pelorin.c_str()).Str(), pelorinVersion);
    EXPECT_TRUE(GetModuleVersion("libnot-loaded.so").IsEmpty());
    EXPECT_TRUE(GetModuleVersion(nullptr).IsEmpty());

    {
        LogProfile p;
        CryptoLog log;
        log.Open();
        log.LogModules();
        log.Detach();
        std::vector<std::string> lines = Lines(testsupport::ReadText(p.file));
        ASSERT_GE(lines.size(), 4u);
        const std::string rule = kPrefix + std::string(80, '-');
        EXPECT_TRUE(std::regex_match(lines.front(), std::regex(rule)));
        EXPECT_TRUE(std::regex_match(lines[1], std::regex(kPrefix + "FileName\tVersion")));
        EXPECT_TRUE(std::regex_match(lines.back(), std::regex(rule)));
        auto has = [&](const std::string& path, const std::string& version) {
            for (const auto& line : lines) {
                size_t close = line.find(']');
                if (line.substr(close + 1) == path + "\t" + version) return true;
            }
            return false;
        };
        EXPECT_TRUE(has(fs::canonical(marsibel).string(), marsibelVersion) ||
                    has(marsibel, marsibelVersion));
        EXPECT_TRUE(has(fs::canonical(pelorin).string(), pelorinVersion) || has(pelorin, pelorinVersion));
        // Every row is a module with a version; modules without one (the C
        // library, OpenSSL) are left out.
        for (size_t i = 2; i + 1 < lines.size(); ++i) {
            EXPECT_TRUE(std::regex_match(lines[i], std::regex(kPrefix + R"(/[^\t]+\t\d+\.\d+\.\d+\.\d+)"))) << lines[i];
            EXPECT_EQ(lines[i].find("libc.so"), std::string::npos);
        }
    }
    // Both stay loaded, as they do in the application: the engine's log
    // object is never destroyed, by design, and must stay reachable.
}

TEST(CryptoLog, LoggingACertificateNeverAsksForAPassphrase) {
    LogProfile p;
    int asked = 0;
    PlatformSetPassphraseCallback(
        [](void* ctx, LPCSTR, DWORD, LPSTR buf, DWORD size) -> BOOL {
            ++*static_cast<int*>(ctx);
            snprintf(buf, size, "pin123");
            return TRUE;
        },
        &asked);
    PCCERT_CONTEXT protectedCert = CertificateWithKey("a3", "logged-a3", "pin123");
    PCCERT_CONTEXT plainCert = CertificateWithKey("a1", "logged-a1", nullptr);
    ASSERT_NE(protectedCert, nullptr);
    ASSERT_NE(plainCert, nullptr);
    {
        X509Certificate a3(protectedCert), a1(plainCert), none;
        // Closed: nothing is acquired, nothing asked, nothing written.
        CryptoLog closed;
        closed.LogCertificate(a3);
        EXPECT_EQ(asked, 0);

        CryptoLog log;
        log.Open();
        log.LogCertificate(a3);
        log.LogCertificate(a1);
        log.LogCertificate(none);  // no context: nothing
        log.Detach();
        EXPECT_EQ(asked, 0) << "the log asked for the passphrase";
        std::string text = testsupport::ReadText(p.file);
        // Each dump between two rules; the protected key's status is the
        // silent-context failure, the plain key's provider is described.
        for (X509Certificate* c : {&a3, &a1}) {
            for (const std::string& line : Lines(c->ToString().Str()))
                EXPECT_NE(text.find("]" + line + "\n"), std::string::npos) << line;
        }
        size_t at3 = text.find("CN=BELTRANA DE SOUZA");
        size_t at1 = text.find("CN=FULANO DE TAL");
        ASSERT_NE(at3, std::string::npos);
        ASSERT_NE(at1, std::string::npos);
        std::string afterA3 = text.substr(at3, at1 - at3);
        std::ostringstream code;
        StatusInfo::PrintCode(code, (int32_t)NTE_SILENT_CONTEXT);
        EXPECT_NE(afterA3.find("Status[Code=" + code.str() + "|At=CryptAcquireCertificatePrivateKey"), std::string::npos)
            << afterA3;
        EXPECT_NE(text.substr(at1).find("Container:\tlogged-a1"), std::string::npos) << text.substr(at1);
        EXPECT_EQ(text.substr(at1).find("Status["), std::string::npos);
    }
    PlatformSetPassphraseCallback(nullptr, nullptr);
    CertFreeCertificateContext(protectedCert);
    CertFreeCertificateContext(plainCert);
}
