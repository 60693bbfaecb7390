// The addresses a published issuer location may not make the user's machine
// reach, as a build without LUMIDOR_TESTING has the rule: this program
// compiles the rule's own source, with that definition removed, so loopback
// is forbidden here as it is for users.
#include "chain/IssuerAddress.cpp"  // NOLINT: the rule itself, built as for users

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace {

bool Forbidden(const std::string& text) {
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return platform::chain::ForbiddenAddress(reinterpret_cast<const sockaddr*>(&v4));
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        return platform::chain::ForbiddenAddress(reinterpret_cast<const sockaddr*>(&v6));
    }
    ADD_FAILURE() << "not an address: " << text;
    return false;
}

}  // namespace

TEST(IssuerAddressRule, IsTheRuleOfABuildForUsers) {
    static_assert(!platform::chain::kTestBuild, "compiled as a build for users");
}

// Each address with the verdict of the IPv4 address it leads to.
TEST(IssuerAddressRule, JudgesEveryFormByTheAddressItReaches) {
    struct Case {
        const char* address;
        bool forbidden;
        const char* what;
    } cases[] = {
        {"8.8.8.8", false, "a public address"},
        {"127.0.0.1", true, "loopback"},
        {"10.1.2.3", true, "private"},
        {"169.254.169.254", true, "link-local"},
        {"100.64.0.1", true, "shared address space"},
        {"2606:4700::1111", false, "a public IPv6 address"},
        {"::1", true, "IPv6 loopback"},
        {"::", true, "unspecified"},
        {"fe80::1", true, "IPv6 link-local"},
        {"fd00::1", true, "unique local"},
        {"ff02::1", true, "multicast"},
        {"2001:db8::1", true, "documentation"},
        {"::ffff:8.8.8.8", false, "mapped, public"},
        {"::ffff:127.0.0.1", true, "mapped, loopback"},
        {"::ffff:10.0.0.1", true, "mapped, private"},
        {"::8.8.8.8", false, "compatible, public"},
        {"::127.0.0.1", true, "compatible, loopback"},
        {"::ffff:0:8.8.8.8", false, "translated, public"},
        {"::ffff:0:127.0.0.1", true, "translated, loopback"},
        {"::ffff:0:192.168.1.1", true, "translated, private"},
        {"2002:808:808::1", false, "6to4 of a public address"},
        {"2002:7f00:1::1", true, "6to4 of loopback"},
        {"2002:a00:1::", true, "6to4 of a private address"},
        {"2002:a9fe:a9fe::1", true, "6to4 of a link-local address"},
        // Teredo: server in bits 32-63, client inverted in the last 32.
        {"2001:0:808:404::f7f7:f7f7", false, "Teredo, public server and client 8.8.8.8"},
        {"2001:0:808:404::80ff:fffe", true, "Teredo, client 127.0.0.1"},
        {"2001:0:808:404:8000:ffff:f5ff:fffe", true, "Teredo, client 10.0.0.1"},
        {"2001:0:a00:1::f7f7:f7f7", true, "Teredo, private server"},
        {"2001:4860::8888", false, "2001::/16 outside Teredo"},
        {"64:ff9b::808:808", true, "NAT64, well-known prefix"},
        {"64:ff9b:1::808:808", true, "NAT64, local-use prefix"},
    };
    for (const Case& c : cases) EXPECT_EQ(Forbidden(c.address), c.forbidden) << c.address << " (" << c.what << ")";
}

TEST(IssuerAddressRule, NoOtherFamilyIsReached) {
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    EXPECT_TRUE(platform::chain::ForbiddenAddress(reinterpret_cast<const sockaddr*>(&local)));
}
