// The machine description, checked against what the system reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "marsibel/Codecs.h"
#include "testsupport.h"

namespace {

// Compares the strings from _GetCpuInfo and _GetCpuID with what the running system reports on its
// own: stat for the root file system, /sys/class/net for the adapters, sha1sum for the hash. The
// caller owns each returned string, so results pass through Take, which copies and frees them and
// turns null into an empty string. Upper brings lowercase tool output to the library's uppercase
// hex.
std::string Take(SharedString s) {
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

}  // namespace

TEST(MachineId, DescriptionHasTheProcessorTheVolumeAndTheAdapters) {
    SharedString s = nullptr;
    _GetCpuInfo(&s);
    const std::string info = Take(s);
    // Group 1 is the optional processor part, group 3 the volume serial and group 4 the run of
    // adapter lines, which may be empty.
    const std::regex form(
        "^(([0-9A-F]{8}; ){4})?\nVolume:  ([0-9A-F]{8})((\neth[0-9]+: ([0-9A-F]{2}:){5}[0-9A-F]{2})*)$");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(info, m, form)) << info;
#if defined(__x86_64__) || defined(__i386__)
    ASSERT_TRUE(m[1].matched);
    // The first word and its "; " take 10 characters, so offset 10 is the top byte of the second
    // word. An APIC ID there would vary with the core that ran the call.
    EXPECT_EQ(info.substr(10, 2), "00") << "leaf 1 EBX keeps no APIC ID";
#endif
    // The volume serial folds the root file system's identifier.
    std::string out;
    ASSERT_EQ(testsupport::Run("stat -f -c %i /", &out), 0);
    out.erase(out.find_last_not_of("\n") + 1);
    out.insert(0, 16 - std::min<size_t>(16, out.size()), '0');
    const unsigned long long fsid = std::stoull(out, nullptr, 16);
    char serial[16];
    // For example, 1234567800000001 folds to 12345678 ^ 00000001 = 12345679.
    std::snprintf(serial, sizeof serial, "%08X", static_cast<unsigned>((fsid >> 32) ^ (fsid & 0xFFFFFFFFu)));
    EXPECT_EQ(m[3].str(), serial);
    // The adapters are those of /sys/class/net with a hardware address.
    std::set<std::string> expected, got;
    for (auto& e : std::filesystem::directory_iterator("/sys/class/net")) {
        if (e.path().filename() == "lo") continue;
        std::string addr;
        try {
            addr = testsupport::ReadText(e.path().string() + "/address");
        } catch (...) {
            continue;
        }
        addr.erase(addr.find_last_not_of("\n") + 1);
        if (addr.size() == 17 && addr != "00:00:00:00:00:00") expected.insert(Upper(addr));
    }
    const std::regex eth("\neth[0-9]+: (([0-9A-F]{2}:){5}[0-9A-F]{2})");
    const std::string adapters = m[4].str();
    // Sets are compared, so neither the order nor the eth numbers matter.
    for (std::sregex_iterator it(adapters.begin(), adapters.end(), eth), end; it != end; ++it) got.insert((*it)[1]);
    EXPECT_EQ(got, expected);
}

TEST(MachineId, IdIsTheSha1OfTheDescriptionAndStable) {
    SharedString s = nullptr;
    _GetCpuInfo(&s);
    const std::string info = Take(s);
    testsupport::TempProfile profile;
    testsupport::WriteText(profile.Path("info"), info);
    std::string out;
    ASSERT_EQ(testsupport::Run("sha1sum " + testsupport::Quote(profile.Path("info")), &out), 0);
    SharedString id = nullptr;
    _GetCpuID(&id);
    const std::string first = Take(id);
    EXPECT_EQ(first, Upper(out.substr(0, 40)));
    for (int i = 0; i < 5; ++i) {
        id = nullptr;
        _GetCpuID(&id);
        EXPECT_EQ(Take(id), first);
    }
}
