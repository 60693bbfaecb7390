// The README as a new user follows it: every command block runs as written
// from the folder it names, on a fresh profile, and each of the two commands
// sets up what the README lists for it and nothing more.
#include "AppTestSupport.h"
#include "ReadmeBlocks.h"

#include "Forms.h"
#include "Main.h"

#include <QDir>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

using namespace apptest;
using testsupport::Quote;

namespace fs = std::filesystem;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string Trimmed(const std::string& s) {
    const size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

// The command word of a line, before its arguments and its comment.
std::string CommandWord(const std::string& line) {
    const std::string t = Trimmed(line);
    return t.substr(0, t.find_first_of(" \t"));
}

// The arguments of a line after its command word, without the comment.
std::string Arguments(const std::string& line) {
    std::string t = Trimmed(line);
    t = t.substr(0, t.find(" #"));
    const size_t space = t.find_first_of(" \t");
    return space == std::string::npos ? std::string() : Trimmed(t.substr(space));
}

// The lines of a block this test does not run, and why.
const std::pair<const char*, const char*> kNotRun[] = {
    {"./test.sh", "this test is part of that run"},
    {"./run.sh", "it builds a tree of its own; RunSh* tests drive it with the build stubbed or hidden packages"},
};

std::string BlockName(const ::testing::TestParamInfo<ReadmeBlock>& info) {
    std::string name;
    for (char c : info.param.section) {
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
        else if (!name.empty() && name.back() != '_') name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return (name.empty() ? std::string("Top") : name) + "_" + std::to_string(info.param.index);
}

// The repository's folder as a user of it sees it after both commands:
// `testing/` of the source tree, `build/app/` holding the programs of the
// build under test, `build-run/` the same folder (the tests run one build for
// both names) and, when it is there, the reference data beside it.
std::string MakeCheckout(const testsupport::TempProfile& profile) {
    const fs::path root = profile.Path("checkout");
    fs::create_directories(root / "build" / "app");
    for (const fs::directory_entry& e : fs::directory_iterator(LUMIDOR_APP_DIR))
        fs::create_symlink(e.path(), root / "build" / "app" / e.path().filename());
    fs::create_directory_symlink(fs::path(testsupport::SourceRoot()) / "testing", root / "testing");
    fs::create_directory_symlink("build", root / "build-run");
    if (testsupport::SharedDataPresent())
        fs::create_directory_symlink(fs::canonical(fs::path(testsupport::SharedData()).parent_path()),
                                     profile.Path("shared"));
    return root.string();
}

class ReadmeBlockTest : public AppFixture, public ::testing::WithParamInterface<ReadmeBlock> {
protected:
    // Runs lines of the shell in `cwd`, with no terminal (the certificate
    // manager asks nothing then), and moves `cwd` where they ended.
    void RunShell(const std::string& lines, std::string* cwd) {
        if (lines.empty()) return;
        const std::string state = profile->Path("cwd");
        const std::string script = "cd " + Quote(*cwd) + "\n" + lines + "pwd > " + Quote(state) + "\n";
        std::string log;
        const int rc = testsupport::Run("bash -euo pipefail -c " + Quote(script) + " < /dev/null", &log);
        std::cout << lines << log;
        ASSERT_EQ(rc, 0) << "in " << *cwd << ":\n" << lines << log;
        *cwd = Trimmed(testsupport::ReadText(state).substr(0, testsupport::ReadText(state).find('\n')));
    }

    // `./lumidor [FILE]`: the wizard of this program, started as the program
    // would be, in `cwd`.
    void StartWizard(const std::string& cwd, const std::string& arguments) {
        EXPECT_TRUE(testsupport::FileExists(cwd + "/lumidor")) << cwd;
        const QString before = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(Q(cwd)));
        StartForms(Q(arguments));
        QDir::setCurrent(before);
        std::cout << "./lumidor " << arguments << " (the wizard, in " << cwd << "): page "
                  << MainForm->PageControl->ActivePageIndex() << ", "
                  << MainForm->VerifyTabSheet->SignersListView->topLevelItemCount() << " signer(s)\n";
        QStringList said = startupMessages;
        said.removeAll(QStringLiteral("Erro ao carregar Pelorin.dll"));
        EXPECT_EQ(said, QStringList{}) << arguments;
        if (arguments.empty()) {
            EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), page::kMain);
        } else {
            EXPECT_EQ(MainForm->PageControl->ActivePageIndex(), page::kVerify) << arguments;
            EXPECT_GE(MainForm->VerifyTabSheet->SignersListView->topLevelItemCount(), 1) << arguments;
        }
        DestroyForms();
        formsStarted = false;
    }
};

TEST_P(ReadmeBlockTest, RunsAsWrittenFromTheFolderItNames) {
    const ReadmeBlock& block = GetParam();
    ASSERT_FALSE(block.folder.empty()) << "the block's first line names no folder (\"# in ...\"):\n" << block.text;
    if (block.text.find("shared/data") != std::string::npos && !testsupport::SharedDataPresent())
        GTEST_SKIP() << testsupport::kSharedDataAbsent;
    const std::string checkout = MakeCheckout(*profile);
    std::string cwd = block.folder == "*" ? profile->dir() : checkout + "/" + block.folder;
    std::string pending;
    for (const std::string& line : block.lines) {
        const std::string word = CommandWord(line);
        const auto notRun = std::find_if(std::begin(kNotRun), std::end(kNotRun),
                                         [&](const auto& n) { return word == n.first; });
        if (notRun != std::end(kNotRun)) {
            std::cout << "not run: " << line << " (" << notRun->second << ")\n";
            continue;
        }
        // `./lumidor --help` and the like answer before any window: run as
        // the program itself.
        if (word == "./lumidor" && Arguments(line).rfind('-', 0) != 0) {
            RunShell(pending, &cwd);
            pending.clear();
            if (HasFatalFailure()) return;
            StartWizard(cwd, Arguments(line));
            continue;
        }
        pending += line + "\n";
    }
    RunShell(pending, &cwd);
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeBlockTest, ::testing::ValuesIn(ReadmeBlocks()), BlockName);

// setup-deps.sh with the Debian tools stood in for: dpkg-query knows the
// packages of a list as installed, apt-get records what it is asked for, and
// id says the user given.
class SetUpDepsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(testsupport::Run("mkdir -p " + Quote(dir.Path("bin"))), 0);
        Stub("dpkg-query", "for p; do :; done\ngrep -qx -- \"$p\" \"$INSTALLED\" && echo 'install ok installed'\nexit 0\n");
        Stub("apt-get", "echo \"$*\" >> \"$APT_LOG\"\n");
        Stub("id", "echo \"$FAKE_UID\"\n");
    }
    void Stub(const std::string& name, const std::string& body) {
        testsupport::WriteText(dir.Path("bin/" + name), "#!/bin/sh\n" + body);
        ASSERT_EQ(testsupport::Run("chmod +x " + Quote(dir.Path("bin/" + name))), 0);
    }
    // The environment of a command run with the stand-ins.
    std::string Env(const std::set<std::string>& installed, int uid) {
        std::string list;
        for (const std::string& p : installed) list += p + "\n";
        testsupport::WriteText(dir.Path("installed"), list);
        return "INSTALLED=" + Quote(dir.Path("installed")) + " APT_LOG=" + Quote(dir.Path("apt.log")) +
               " FAKE_UID=" + std::to_string(uid) + " PATH=" + Quote(dir.Path("bin")) + ":\"$PATH\" ";
    }
    testsupport::TempDir dir;
};

std::set<std::string> Words(const std::string& text) {
    std::set<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        if (w[0] != '-') words.insert(w);
    return words;
}

// The two lists of the README are what the commands install as root, or
// name and stop on as another user; the packages of ./run.sh are enough for
// it, not for ./test.sh.
TEST_F(SetUpDepsTest, EachCommandSetsUpWhatTheReadmeListsForIt) {
    const std::vector<std::string> runList = ReadmeListItemNames("./run.sh");
    const std::vector<std::string> testList = ReadmeListItemNames("./test.sh");
    ASSERT_FALSE(runList.empty()) << "README.md lists no packages for ./run.sh";
    ASSERT_FALSE(testList.empty()) << "README.md lists no packages for ./test.sh";
    const std::set<std::string> run(runList.begin(), runList.end());
    std::set<std::string> all(run);
    all.insert(testList.begin(), testList.end());
    const std::set<std::string> testOnly(testList.begin(), testList.end());
    struct Case {
        const char* command;
        std::set<std::string> installed;
        int uid;
        int rc;
        std::set<std::string> asked;  // what apt-get installs (root) or the message names
    } cases[] = {
        {"run", {}, 0, 0, run},
        {"test", {}, 0, 0, all},
        {"run", run, 1000, 0, {}},
        {"test", run, 1000, 1, testOnly},
        {"test", all, 1000, 0, {}},
    };
    const std::string setup = testsupport::SourceRoot() + "/setup-deps.sh";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " uid " + std::to_string(c.uid) + ", " +
                     std::to_string(c.installed.size()) + " installed");
        std::remove(dir.Path("apt.log").c_str());
        std::string log;
        const int rc = testsupport::Run(Env(c.installed, c.uid) + Quote(setup) + " " + c.command, &log);
        EXPECT_EQ(rc, c.rc) << log;
        std::set<std::string> asked;
        if (c.uid == 0) {
            std::istringstream apt(testsupport::FileExists(dir.Path("apt.log")) ? testsupport::ReadText(dir.Path("apt.log"))
                                                                                : std::string());
            for (std::string line; std::getline(apt, line);)
                if (line.rfind("install ", 0) == 0) asked = Words(line.substr(8));
        } else if (const size_t at = log.find("missing: "); at != std::string::npos) {
            asked = Words(log.substr(at + 9, log.find('\n', at) - at - 9));
        }
        EXPECT_EQ(asked, c.asked) << log;
    }
}

// ./run.sh with only its own packages installed, as another user than root,
// configures its build for real with GoogleTest, Google Benchmark, Qt's test
// module, Java and Python hidden (the build itself is left out here).
TEST_F(SetUpDepsTest, RunShConfiguresWithNoneOfTheTestsPackages) {
    const std::vector<std::string> runList = ReadmeListItemNames("./run.sh");
    std::string cmake;
    ASSERT_EQ(testsupport::Run("command -v cmake", &cmake), 0);
    cmake = Trimmed(cmake.substr(0, cmake.find('\n')));
    Stub("cmake", "case \" $* \" in *\" --build \"*) exit 0 ;; esac\nexec " + Quote(cmake) +
                      " \"$@\" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"
                      " -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Test=ON -DCMAKE_DISABLE_FIND_PACKAGE_Java=ON"
                      " -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON\n");
    std::string log;
    const int rc = testsupport::Run(Env({runList.begin(), runList.end()}, 1000) + "BUILD_DIR=" +
                                        Quote(dir.Path("build-run")) + " " +
                                        Quote(testsupport::SourceRoot() + "/run.sh") + " < /dev/null",
                                    &log);
    EXPECT_EQ(rc, 0) << log;
    EXPECT_NE(log.find("the signer application is not part of this build yet"), std::string::npos) << log;
    ASSERT_TRUE(testsupport::FileExists(dir.Path("build-run/build.ninja"))) << log;
    EXPECT_NE(testsupport::ReadText(dir.Path("build-run/CMakeCache.txt")).find("LUMIDOR_TESTING:BOOL=OFF"),
              std::string::npos);
}

}  // namespace
