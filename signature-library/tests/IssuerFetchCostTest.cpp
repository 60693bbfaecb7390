// What the issuer fetches of the lists cost against locations made to make
// them costly, with local servers that count their requests: a bundle of
// hundreds of CA certificates with 16384-bit keys under a dozen signers, and
// certificates whose issuers' servers never answer, listed again by a second
// process.
#include "marsibel/Lists.h"
#include "marsibel/Messages.h"

#include "HttpServer.h"
#include "LargeKeyBundle.h"
#include "LibraryTestSupport.h"
#include "TimedChild.h"
#include "testsupport.h"

#include "platform/message.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

using testsupport::Pki;
using testsupport::Quote;
using namespace libtest;

namespace {

const char kNotRetrieved[] = "Não foi possível obter o certificado do emissor no endereço publicado no certificado";

std::chrono::milliseconds CpuTime() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::milliseconds(static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

// The CPU time of the children of this process that have ended.
std::chrono::milliseconds ChildrenCpuTime() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    const long long us = (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000LL + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
    return std::chrono::milliseconds(us / 1000);
}

struct Cost {
    std::chrono::milliseconds cpu{0}, wall{0};
};

class IssuerFetchCost : public ::testing::Test {
protected:
    void SetUp() override {
        AddToSystemStore("ROOT", Pki("root.der"));  // no intermediate in any store
        testsupport::WriteText(tmp.Path("doc.txt"), "Contrato.\n");
    }
    // A signer of the intermediate (a1's key) with the given extension options,
    // whose own signature is as long as a 16384-bit key's (a certificate
    // anyone can make: its issuer's signature is never checked before an
    // issuer is found); its PEM file.
    std::string LargeSigned(const std::string& name, const std::string& options) {
        const std::string base = IssueCert(tmp, name,
                                           "--key " + Quote(Pki("a1.key")) + " --subject '/C=BR/O=ICP-Brasil Teste/CN=" +
                                               name + "' " + options);
        testsupport::WriteFile(base + "-large.der",
                               testsupport::WithLargeSignature(testsupport::ReadFile(base + ".der"), 16384));
        Sh("openssl x509 -inform DER -in " + Quote(base + "-large.der") + " -out " + Quote(base + "-large.pem"));
        return base + "-large.pem";
    }
    // A message signed by each signer in turn (a1's key) that carries only
    // their certificates.
    std::vector<uint8_t> Sign(const std::vector<std::string>& pems) {
        std::string cur = tmp.Path("m0.p7");
        Sh("openssl cms -sign -binary -nodetach -md sha256 -in " + Quote(tmp.Path("doc.txt")) + " -signer " +
           Quote(pems[0]) + " -inkey " + Quote(Pki("a1.key")) + " -outform DER -out " + Quote(cur));
        for (size_t i = 1; i < pems.size(); ++i) {
            const std::string next = tmp.Path("m" + std::to_string(i) + ".p7");
            Sh("openssl cms -resign -binary -nodetach -md sha256 -inform DER -in " + Quote(cur) + " -signer " +
               Quote(pems[i]) + " -inkey " + Quote(Pki("a1.key")) + " -outform DER -out " + Quote(next));
            cur = next;
        }
        return testsupport::ReadFile(cur);
    }
    // One signer list of the message (revocation off), its cost, and each
    // signer's chain verdict and status text.
    Cost List(const std::vector<uint8_t>& msg, std::vector<std::pair<int32_t, std::string>>* chains = nullptr) {
        HCRYPTMSG h = nullptr;
        EXPECT_EQ(_SignedDataLoad(&h, msg.data(), (DWORD)msg.size()), 0);
        SignerInfoItem* list = nullptr;
        int32_t count = 0;
        const auto cpu0 = CpuTime();
        const auto wall0 = std::chrono::steady_clock::now();
        _BuildSignerInfoList(h, 0, 0x81, 0, &list, &count);
        Cost c{CpuTime() - cpu0, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wall0)};
        for (int32_t i = 0; chains && i < count; ++i)
            chains->emplace_back(list[i].iChainStatus, list[i].aszStatusText ? list[i].aszStatusText : "");
        _FreeSignerInfoList(list, count);
        CryptMsgClose(h);
        return c;
    }
    testsupport::TempProfile profile;
    testsupport::TempDir tmp;
};

}  // namespace

// Twelve signers whose published issuer location serves a bundle of 350 CA
// certificates named as their issuer, each with a 16384-bit key: the list
// ends well within its deadline, and a second list costs about what a list
// of the same signers without a published location costs.
TEST_F(IssuerFetchCost, ABundleOfLargeKeysUnderADozenSigners) {
    const auto bundle = testsupport::LargeKeyCaBundle(Pki("ca.pem"), Pki("root.key"), 350, 16384);
    ASSERT_LT(bundle.size(), 1024u * 1024) << "the bundle must fit a location's 1 MiB";
    testsupport::WriteFile(tmp.Path("bundle.p7b"), bundle);
    testsupport::HttpServer server(R"({"/bundle.p7b": {"body_file": ")" + tmp.Path("bundle.p7b") + R"("}})");
    ASSERT_TRUE(server.running());
    std::vector<std::string> fetching, plain;
    for (int i = 0; i < 12; ++i) {
        fetching.push_back(LargeSigned("BUSCA" + std::to_string(i),
                                       "--ext " + Quote("authorityInfoAccess = caIssuers;URI:" + server.Url("/bundle.p7b"))));
        plain.push_back(LargeSigned("SEMBUSCA" + std::to_string(i), ""));
    }
    const auto withFetches = Sign(fetching);
    const auto without = Sign(plain);

    std::vector<std::pair<int32_t, std::string>> chains;
    const Cost first = List(withFetches, &chains);
    const Cost second = List(withFetches);
    const Cost baseline = List(without);
    RecordProperty("first_cpu_ms", std::to_string(first.cpu.count()));
    RecordProperty("first_wall_ms", std::to_string(first.wall.count()));
    RecordProperty("second_cpu_ms", std::to_string(second.cpu.count()));
    RecordProperty("baseline_cpu_ms", std::to_string(baseline.cpu.count()));
    ASSERT_EQ(chains.size(), 12u);
    for (const auto& [chain, text] : chains) {
        EXPECT_EQ(chain, -310) << text;
        EXPECT_NE(text.find(kNotRetrieved), std::string::npos) << text;
    }
    size_t asked = server.Requests().size();
    EXPECT_EQ(asked, 1u);
    EXPECT_LT(first.wall, std::chrono::seconds(60)) << "past the list's deadline";
    // Checking the bundle's keys for every chain would cost seconds here.
    EXPECT_LT(first.cpu, baseline.cpu * 2 + std::chrono::milliseconds(1000)) << "the first list checked the bundle";
    EXPECT_LT(second.cpu, baseline.cpu * 3 / 2 + std::chrono::milliseconds(300)) << "the second list checked it again";
}

// Three certificates whose published issuers' servers never answer, four
// locations each: the certificate list is shown within about 15 s (each
// server asked once, within the call's one deadline), and a second process
// lists them without asking any of the silent servers.
TEST_F(IssuerFetchCost, SilentIssuerServersAreWaitedForOnce) {
    std::vector<std::unique_ptr<testsupport::HttpServer>> servers;
    for (int i = 0; i < 3; ++i) {
        servers.push_back(std::make_unique<testsupport::HttpServer>(R"({"*": {"delay": 120, "body": "tarde"}})"));
        ASSERT_TRUE(servers.back()->running());
        std::string aia = "authorityInfoAccess = ";
        for (const char* path : {"/a.der", "/b.der", "/c.der", "/d.der"})
            aia += std::string(path[1] == 'a' ? "" : ",") + "caIssuers;URI:" + servers.back()->Url(path);
        const std::string name = "MUDO" + std::to_string(i);
        IssueCert(tmp, name, "--key " + Quote(Pki("a1.key")) + " --subject '/C=BR/O=ICP-Brasil Teste/CN=" + name +
                                 "' --ext " + Quote(aia));
        AddToSystemStore("MY", tmp.Path(name + ".der"));
    }
    // Each list in a process of its own (a child starts with none of the
    // answers of the process that made it): the whole list is shown, each
    // certificate saying that its issuer could not be had.
    auto listAll = [] {
        CertListItem* list = nullptr;
        int32_t count = -1;
        _BuildCertsList(nullptr, 0, 0, 0x80, 0, &list, &count);
        bool said = count == 3;
        for (int32_t i = 0; said && i < count; ++i)
            said = list[i].iChainStatus == -310 && std::string(list[i].aszStatusText).find(kNotRetrieved) != std::string::npos;
        if (list) _FreeCertsList(list, count);
        return said ? 0 : 1;
    };
    auto cpu0 = ChildrenCpuTime();
    testsupport::ChildEnd first = testsupport::RunTimedChild(listAll, std::chrono::seconds(180));
    RecordProperty("first_wall_ms", std::to_string(first.took.count()));
    RecordProperty("first_cpu_ms", std::to_string((ChildrenCpuTime() - cpu0).count()));
    ASSERT_TRUE(first.exited);
    EXPECT_EQ(first.code, 0);
    EXPECT_LT(first.took, std::chrono::seconds(19));
    for (auto& s : servers) EXPECT_EQ(s->Requests().size(), 1u) << "a silent server asked more than once";

    cpu0 = ChildrenCpuTime();
    testsupport::ChildEnd second = testsupport::RunTimedChild(listAll, std::chrono::seconds(180));
    RecordProperty("second_wall_ms", std::to_string(second.took.count()));
    RecordProperty("second_cpu_ms", std::to_string((ChildrenCpuTime() - cpu0).count()));
    ASSERT_TRUE(second.exited);
    EXPECT_EQ(second.code, 0);
    for (auto& s : servers) EXPECT_EQ(s->Requests().size(), 1u) << "the second process asked a silent server again";
    EXPECT_LT(second.took, std::chrono::seconds(5));
}
