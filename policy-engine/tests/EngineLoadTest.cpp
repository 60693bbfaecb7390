// The engine's shared library: its exported names, the work done when it is
// loaded and unloaded (log lines, module lines, the log adapter bound with
// the signature library) and the refusal of null arguments by its exports.
//
// What happens at load is seen in a child process that loads the shared
// library into a fresh profile, so each case gets a log of its own.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pelorin/Exports.h"
#include "platform/sign.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using testsupport::Pki;

namespace {

const std::string kEngine = std::string(LUMIDOR_APP_DIR) + "/libpelorin.so";
const std::string kLibrary = std::string(LUMIDOR_APP_DIR) + "/libmarsibel.so";

std::string LogPath(const testsupport::TempProfile& p) { return p.Path("home/.local/share/Ovik/Pelorin.txt"); }

void CreateLog(const testsupport::TempProfile& p) {
    fs::create_directories(fs::path(LogPath(p)).parent_path());
    testsupport::WriteText(LogPath(p), "");
}

// The log's lines without their time prefix.
std::vector<std::string> LogLines(const std::string& path) {
    std::vector<std::string> lines;
    if (!testsupport::FileExists(path)) return lines;
    std::istringstream in(testsupport::ReadText(path));
    std::string line;
    while (std::getline(in, line)) {
        size_t close = line.find(']');
        lines.push_back(close == std::string::npos ? line : line.substr(close + 1));
    }
    return lines;
}

size_t CountOf(const std::vector<std::string>& lines, const std::string& text) {
    return (size_t)std::count(lines.begin(), lines.end(), text);
}

bool HasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// Runs `body` in a child process (which ends with exit(), so the unload work
// runs) and answers its exit status; the child's outcome is what `body`
// returns (0 for success).
int InChild(const std::function<int()>& body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int rc = 99;
        try {
            rc = body();
        } catch (...) {
        }
        exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// A child's answer when the module it must load fresh is already in the
// process (a whole run of the program, where an earlier test loaded it).
constexpr int kAlreadyLoaded = 42;
bool Loaded(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    return h != nullptr;
}
#define SKIP_WHEN_ALREADY_LOADED(rc) \
    if ((rc) == kAlreadyLoaded) GTEST_SKIP() << "the module was loaded by an earlier test of this process"

template <typename F>
F Symbol(void* module, const char* name) {
    return reinterpret_cast<F>(dlsym(module, name));
}

TEST(EngineExports, SharedLibraryExportsExactlyItsSixEntryPoints) {
    std::string out;
    std::set<std::string> names;
    ASSERT_EQ(testsupport::DynamicSymbols(kEngine, &names, &out), 0) << out;
    EXPECT_EQ(names, (std::set<std::string>{"LPAsIgnoreValidity", "OvikAddSigner", "OvikSignMessage",
                                            "OvikVerifyMessage", "OvikVerifyTimeStamp", "PAsDefaultToMostRecent"}))
        << out;
}

TEST(EngineExports, LoadWorkBelongsToTheSharedLibraryAlone) {
    // The load and unload routines are in libpelorin.so, not in a program
    // that links the engine's objects.
    std::string engineSymbols, programSymbols;
    ASSERT_EQ(testsupport::Run("nm -C " + testsupport::Quote(kEngine), &engineSymbols), 0);
    ASSERT_EQ(testsupport::Run("nm -C /proc/" + std::to_string(getpid()) + "/exe", &programSymbols), 0);
    EXPECT_NE(engineSymbols.find("EngineAttach"), std::string::npos);
    EXPECT_EQ(programSymbols.find("EngineAttach"), std::string::npos);
    EXPECT_EQ(programSymbols.find("BuildStatics"), std::string::npos);
}

TEST(EngineLoad, WithTheLibraryLogsStartModulesBindsTheWriterAndLogsTheEnd) {
    testsupport::TempProfile profile;
    CreateLog(profile);
    int rc = InChild([] {
        if (Loaded(kEngine) || Loaded(kLibrary)) return kAlreadyLoaded;
        void* library = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) return 1;
        auto load = Symbol<int32_t (*)(const char*)>(library, "_LoadAdapter");
        if (!load || load(LUMIDOR_APP_DIR) != 1) return 2;
        // A library event: a message that does not decode.
        auto signedDataLoad = Symbol<int32_t (*)(HCRYPTMSG*, const BYTE*, DWORD)>(library, "_SignedDataLoad");
        if (!signedDataLoad) return 3;
        HCRYPTMSG msg = nullptr;
        const BYTE junk[] = {0x30, 0x03, 0x02, 0x01};
        signedDataLoad(&msg, junk, sizeof junk);
        void* engine = dlopen(kEngine.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!engine) return 4;
        Symbol<void (*)(BOOL)>(engine, "LPAsIgnoreValidity")(0x100);  // low byte 0: false
        Symbol<void (*)(BOOL)>(engine, "PAsDefaultToMostRecent")(7);
        return 0;
    });
    SKIP_WHEN_ALREADY_LOADED(rc);
    ASSERT_EQ(rc, 0);
    std::vector<std::string> lines = LogLines(LogPath(profile));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Início da execução.");
    EXPECT_EQ(CountOf(lines, "Início da execução."), 1u);
    EXPECT_TRUE(HasPrefix(lines, "libmarsibel.so\t1.")) << testsupport::ReadText(LogPath(profile));
    EXPECT_TRUE(HasPrefix(lines, "libpelorin.so\t1.0.0.1"));
    EXPECT_TRUE(HasPrefix(lines, "Marsibel.dll - iCrit[")) << testsupport::ReadText(LogPath(profile));
    EXPECT_EQ(CountOf(lines, "Configura LPAsIgnoreValidity para false."), 1u);
    EXPECT_EQ(CountOf(lines, "Configura PAsDefaultToMostRecent para true."), 1u);
    EXPECT_EQ(lines.back(), "Término da execução");
}

TEST(EngineLoad, WithoutTheLibraryBindsNothingAndWithoutTheFileCreatesNothing) {
    {
        testsupport::TempProfile profile;
        CreateLog(profile);
        int rc = InChild([] {
            if (Loaded(kEngine) || Loaded(kLibrary)) return kAlreadyLoaded;
            return dlopen(kEngine.c_str(), RTLD_NOW | RTLD_LOCAL) ? 0 : 1;
        });
        SKIP_WHEN_ALREADY_LOADED(rc);
        ASSERT_EQ(rc, 0);
        std::vector<std::string> lines = LogLines(LogPath(profile));
        EXPECT_EQ(lines, (std::vector<std::string>{"Início da execução.", lines.size() > 1 ? lines[1] : "",
                                                   "Término da execução"}));
        EXPECT_TRUE(lines.size() == 3 && lines[1].rfind("libpelorin.so\t", 0) == 0);
    }
    {
        testsupport::TempProfile profile;
        ASSERT_EQ(InChild([] {
                      if (Loaded(kEngine)) return 0;  // its log was decided at its own load
                      void* engine = dlopen(kEngine.c_str(), RTLD_NOW | RTLD_LOCAL);
                      if (!engine) return 1;
                      HCRYPTMSG none = nullptr;
                      Symbol<OvikAddSignerFn>(engine, "OvikAddSigner")("AD-RB", "2.3", &none, nullptr, nullptr, 0,
                                                                       nullptr, 0);
                      Symbol<void (*)(BOOL)>(engine, "LPAsIgnoreValidity")(1);
                      return 0;
                  }),
                  0);
        EXPECT_FALSE(fs::exists(profile.Path("home/.local/share/Ovik")));
    }
}

// Each export refuses its null arguments on the exception path, leaving the
// caller's result pair and message handle as they were.
TEST(EngineExports, NullArgumentsAreRefusedAndTouchNothing) {
    testsupport::TempProfile profile;
    CreateLog(profile);
    const std::string codes = profile.Path("codes.txt");
    int rc = InChild([&] {
                  if (Loaded(kEngine)) return kAlreadyLoaded;
                  void* engine = dlopen(kEngine.c_str(), RTLD_NOW | RTLD_LOCAL);
                  if (!engine) return 1;
                  auto sign = Symbol<OvikSignMessageFn>(engine, "OvikSignMessage");
                  auto add = Symbol<OvikAddSignerFn>(engine, "OvikAddSigner");
                  auto verify = Symbol<OvikVerifyMessageFn>(engine, "OvikVerifyMessage");
                  auto stamp = Symbol<OvikVerifyTimeStampFn>(engine, "OvikVerifyTimeStamp");
                  const BYTE data[] = {1, 2, 3};
                  const BYTE* contents[] = {data};
                  const BYTE* noContent[] = {nullptr};
                  DWORD lengths[] = {3};
                  CRYPT_SIGN_MESSAGE_PARA noCert{};
                  noCert.cbSize = sizeof noCert;
                  OvikSignResult pair{77, reinterpret_cast<BYTE*>(0x1)};
                  std::ostringstream out;
                  auto untouched = [&] { return pair.cbEncoded == 77 && pair.pbEncoded == reinterpret_cast<BYTE*>(0x1); };
                  out << sign("AD-RB", "2.3", &noCert, 0, 1, contents, lengths, nullptr, nullptr) << ' ';
                  out << sign("AD-RB", "2.3", nullptr, 0, 1, contents, lengths, nullptr, &pair) << ' ';
                  out << sign("AD-RB", "2.3", &noCert, 0, 1, contents, lengths, nullptr, &pair) << ' ';
                  out << sign("AD-RB", "2.3", &noCert, 0, 1, nullptr, lengths, nullptr, &pair) << ' ';
                  out << sign("AD-RB", "2.3", &noCert, 0, 1, noContent, lengths, nullptr, &pair) << ' ';
                  out << untouched() << ' ';
                  HCRYPTMSG none = nullptr;
                  out << add("AD-RB", "2.3", nullptr, nullptr, nullptr, 0, nullptr, 0) << ' ';
                  out << add("AD-RB", "2.3", &none, nullptr, nullptr, 0, nullptr, 0) << ' ';
                  out << (none == nullptr) << ' ';
                  out << verify(nullptr, 0, nullptr) << ' ';
                  FILETIME genTime{7, 7};
                  out << stamp(nullptr, 0, &genTime) << ' ' << (genTime.dwLowDateTime == 7 && genTime.dwHighDateTime == 7);
                  testsupport::WriteText(codes, out.str());
                  return 0;
              });
    SKIP_WHEN_ALREADY_LOADED(rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(testsupport::ReadText(codes), "-601 -601 -601 -601 -601 1 -601 -601 1 -602 -602 1");
    std::vector<std::string> lines = LogLines(LogPath(profile));
    EXPECT_EQ(CountOf(lines, "Inicio OvikSignMessage"), 5u);
    EXPECT_EQ(CountOf(lines, "Fim OvikSignMessage - EXCEPTION_STD_SIGN_AND_VERIFY"), 5u);
    EXPECT_EQ(CountOf(lines, "Inicio OvikAddSigner"), 2u);
    EXPECT_EQ(CountOf(lines, "Fim OvikAddSigner - EXCEPTION_STD_SIGN_AND_VERIFY"), 2u);
    EXPECT_EQ(CountOf(lines, "Inicio OvikVerifyMessage"), 1u);
    EXPECT_EQ(CountOf(lines, "Fim OvikVerifyMessage - EXCEPTION_STD_VERIFY_SIGNATURES"), 1u);
    EXPECT_EQ(CountOf(lines, "Inicio OvikVerifyTimeStamp"), 1u);
    EXPECT_EQ(CountOf(lines, "Fim OvikVerifyTimeStamp - EXCEPTION_STD_VERIFY_SIGNATURES"), 1u);
    EXPECT_EQ(CountOf(lines, "Argumento nulo: mensagem"), 4u);
    // The module table precedes the end lines of the two signing exports.
    EXPECT_TRUE(HasPrefix(lines, "libpelorin.so"));
}

}  // namespace
