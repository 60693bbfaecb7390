// Reading the files to sign and writing signature files.
#include "SignatureFile.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <vector>
#include <sys/file.h>
#include <sys/wait.h>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

namespace {

TEST(ReadWholeFile, EmptyFileIsAZeroLengthDocument) {
    testsupport::TempDir dir;
    testsupport::WriteText(dir.Path("vazio.txt"), "");
    uint8_t* buf = nullptr;
    int len = -1;
    ASSERT_EQ(ReadWholeFile(QString::fromStdString(dir.Path("vazio.txt")), &buf, &len), ReadResult::Ok);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(buf[0], 0);
    std::free(buf);
}

TEST(ReadWholeFile, ReadsInTwentyChunksWithProgress) {
    testsupport::TempDir dir;
    std::string text(1000, 'a');
    text += "fim";
    testsupport::WriteText(dir.Path("doc.txt"), text);
    uint8_t* buf = nullptr;
    int len = 0;
    std::vector<int> steps;
    ASSERT_EQ(ReadWholeFile(QString::fromStdString(dir.Path("doc.txt")), &buf, &len,
                            [&](int p) { steps.push_back(p); }),
              ReadResult::Ok);
    EXPECT_EQ(len, 1003);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 1003), text);
    EXPECT_EQ(buf[1003], 0);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), 100);  // clamped at the bar's maximum
    std::free(buf);
}

TEST(ReadWholeFile, RefusesMissingFoldersAndTooLargeFiles) {
    testsupport::TempDir dir;
    uint8_t* buf = nullptr;
    int len = 7;
    EXPECT_EQ(ReadWholeFile(QString::fromStdString(dir.Path("nada")), &buf, &len), ReadResult::OpenFailed);
    EXPECT_EQ(ReadWholeFile(QString::fromStdString(dir.dir()), &buf, &len), ReadResult::OpenFailed);
    // A sparse file larger than a 32-bit length can hold.
    const std::string big = dir.Path("grande.bin");
    testsupport::WriteText(big, "");
    ASSERT_EQ(truncate(big.c_str(), 0x80000000LL), 0);
    EXPECT_EQ(ReadWholeFile(QString::fromStdString(big), &buf, &len), ReadResult::TooLarge);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 7);
}

// The document of a first signature is mapped, not copied: same bytes, same
// progress as the reading in chunks, and the same refusals.
TEST(MapWholeFile, SameBytesAndProgressAsReadingWhole) {
    testsupport::TempDir dir;
    const long page = sysconf(_SC_PAGESIZE);
    for (const size_t size : {size_t{0}, size_t{1}, size_t{20}, size_t{1003}, size_t(page), size_t(3 * page + 7)}) {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
        const std::string path = dir.Path("doc" + std::to_string(size));
        testsupport::WriteFile(path, bytes);
        std::vector<int> readSteps, mapSteps;
        uint8_t* buf = nullptr;
        int len = 0;
        ASSERT_EQ(ReadWholeFile(QString::fromStdString(path), &buf, &len, [&](int p) { readSteps.push_back(p); }),
                  ReadResult::Ok);
        std::free(buf);
        MappedFile map;
        ASSERT_EQ(MapWholeFile(QString::fromStdString(path), &map, [&](int p) { mapSteps.push_back(p); }),
                  ReadResult::Ok)
            << size;
        EXPECT_EQ(map.Size(), static_cast<int64_t>(size));
        EXPECT_EQ(map.Mapped(), size > 0);
        if (size > 0) {
            EXPECT_EQ(std::vector<uint8_t>(map.Data(), map.Data() + size), bytes) << size;
        }
        EXPECT_EQ(mapSteps, readSteps) << size;
        EXPECT_TRUE(map.SameAsOnDisk(QString::fromStdString(path)));
        map.Release();
        EXPECT_FALSE(map.Mapped());
    }
    MappedFile map;
    EXPECT_EQ(MapWholeFile(QString::fromStdString(dir.Path("nada")), &map), ReadResult::OpenFailed);
    EXPECT_EQ(MapWholeFile(QString::fromStdString(dir.dir()), &map), ReadResult::OpenFailed);
    const std::string big = dir.Path("grande.bin");
    testsupport::WriteText(big, "");
    ASSERT_EQ(truncate(big.c_str(), 0x80000000LL), 0);
    EXPECT_EQ(MapWholeFile(QString::fromStdString(big), &map), ReadResult::TooLarge);
    EXPECT_FALSE(map.Mapped());
}

// A file edited after it was mapped is told apart from the one mapped:
// rewritten in place, replaced by another file, or removed.
TEST(MapWholeFile, AnEditedFileIsNotTheOneMapped) {
    testsupport::TempDir dir;
    const std::string path = dir.Path("contrato.txt");
    const QString name = QString::fromStdString(path);
    struct Edit {
        const char* what;
        std::function<void()> apply;
    };
    const Edit edits[] = {
        {"same size, new time", [&] {
             testsupport::WriteText(path, "texto alterado");
             struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
             utimensat(AT_FDCWD, path.c_str(), times, 0);
         }},
        {"longer", [&] { testsupport::WriteText(path, "texto original e mais"); }},
        {"replaced by rename", [&] {
             testsupport::WriteText(path + ".new", "texto original");
             std::rename((path + ".new").c_str(), path.c_str());
         }},
        {"removed", [&] { std::remove(path.c_str()); }},
    };
    for (const Edit& e : edits) {
        testsupport::WriteText(path, "texto original");
        MappedFile map;
        ASSERT_EQ(MapWholeFile(name, &map), ReadResult::Ok);
        ASSERT_TRUE(map.SameAsOnDisk(name));
        e.apply();
        EXPECT_FALSE(map.SameAsOnDisk(name)) << e.what;
    }
}

TEST(SaveFileAtomically, WritesAndReplaces) {
    testsupport::TempDir dir;
    const std::string path = dir.Path("a.dvq");
    testsupport::WriteText(path, "antigo");
    const uint8_t data[] = {1, 2, 3, 4};
    ASSERT_EQ(SaveFileAtomically(QString::fromStdString(path), data, 4), SaveResult::Ok);
    EXPECT_EQ(testsupport::ReadFile(path), std::vector<uint8_t>({1, 2, 3, 4}));
    // No temporary file is left behind.
    std::string out;
    testsupport::Run("ls -A " + testsupport::Quote(dir.dir()), &out);
    EXPECT_EQ(out, "a.dvq\n");
}

TEST(SaveFileAtomically, AFailedWriteKeepsTheEarlierFileWhole) {
    testsupport::TempDir dir;
    const std::string path = dir.Path("b.dvq");
    testsupport::WriteText(path, "assinatura anterior");
    std::vector<uint8_t> data(64 * 1024, 0x5A);
    // The file-size limit makes the writes of the temporary file fail part-way.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const SaveResult r = SaveFileAtomically(QString::fromStdString(path), data.data(), data.size());
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(r, SaveResult::WriteFailed);
    EXPECT_EQ(testsupport::ReadText(path), "assinatura anterior");
    std::string out;
    testsupport::Run("ls -A " + testsupport::Quote(dir.dir()), &out);
    EXPECT_EQ(out, "b.dvq\n");
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A replaced file keeps its mode whatever the umask; a new file gets 0666
// less the umask.
TEST(SaveFileAtomically, ReplacedFilesKeepTheirModeNewOnesFollowTheUmask) {
    testsupport::TempDir dir;
    const uint8_t data[] = {7, 7};
    struct Case {
        const char* name;
        int existing;  // the mode of the file before, or -1 for none
        mode_t umask;
        mode_t expected;
    } cases[] = {
        {"private.dvq", 0600, 022, 0600},
        {"group.dvq", 0640, 077, 0640},
        {"readonly.dvq", 0444, 022, 0444},
        {"new-022.dvq", -1, 022, 0644},
        {"new-077.dvq", -1, 077, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path(c.name);
        if (c.existing >= 0) {
            testsupport::WriteText(path, "antigo");
            ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.existing)), 0);
        }
        const mode_t previous = umask(c.umask);
        const SaveResult r = SaveFileAtomically(QString::fromStdString(path), data, 2);
        umask(previous);
        ASSERT_EQ(r, SaveResult::Ok);
        EXPECT_EQ(ModeOf(path), c.expected);
        EXPECT_EQ(testsupport::ReadFile(path), std::vector<uint8_t>({7, 7}));
    }
}

TEST(SaveFileAtomically, ReplacedFilesKeepTheirOwnerAndGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    testsupport::TempDir dir;
    const std::string path = dir.Path("alheio.dvq");
    testsupport::WriteText(path, "antigo");
    ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const uint8_t data[] = {1};
    ASSERT_EQ(SaveFileAtomically(QString::fromStdString(path), data, 1), SaveResult::Ok);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(SaveFileAtomically, MissingFolderFailsToOpen) {
    const uint8_t data[] = {1};
    EXPECT_EQ(SaveFileAtomically("/nonexistent-folder-lumidor/x.dvq", data, 1), SaveResult::OpenFailed);
}

// A document truncated by another program after it was read (after the
// unchanged-file check) is still whole in memory: no page of it can be taken
// away (a mapping of the file would die of SIGBUS on the next touch).
TEST(MapWholeFile, ATruncatedDocumentDoesNotTakeItsBytesAway) {
    testsupport::TempDir dir;
    const std::string path = dir.Path("contrato.pdf");
    std::vector<uint8_t> bytes(3 * 1024 * 1024);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    testsupport::WriteFile(path, bytes);
    MappedFile map;
    ASSERT_EQ(MapWholeFile(QString::fromStdString(path), &map), ReadResult::Ok);
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    EXPECT_FALSE(map.SameAsOnDisk(QString::fromStdString(path)));
    uint64_t sum = 0, expected = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        sum += map.Data()[i];
        expected += bytes[i];
    }
    EXPECT_EQ(sum, expected);
}

// A file changed while it is read is a file that cannot be read (the wizard
// says "Erro ao ler o arquivo"), whether it shrinks, grows or is rewritten.
TEST(MapWholeFile, AFileChangedWhileItIsReadCannotBeRead) {
    testsupport::TempDir dir;
    const std::string path = dir.Path("contrato.pdf");
    struct Change {
        const char* what;
        std::function<void()> apply;
    } changes[] = {
        {"truncated", [&] { ASSERT_EQ(truncate(path.c_str(), 1000), 0); }},
        {"grown", [&] {
             FILE* f = std::fopen(path.c_str(), "ab");
             std::fputs("mais", f);
             std::fclose(f);
         }},
        {"rewritten in place", [&] {
             FILE* f = std::fopen(path.c_str(), "r+b");
             std::fputs("outro", f);
             std::fclose(f);
             struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
             utimensat(AT_FDCWD, path.c_str(), times, 0);
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        testsupport::WriteFile(path, std::vector<uint8_t>(1024 * 1024, 0x41));
        MappedFile map;
        int steps = 0;
        const ReadResult r = MapWholeFile(QString::fromStdString(path), &map, [&](int) {
            if (++steps == 10) c.apply();
        });
        EXPECT_EQ(r, ReadResult::ReadFailed);
        EXPECT_FALSE(map.Mapped());
    }
}

// Hidden files in a folder other than the ones named.
std::vector<std::string> HiddenFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (n[0] == '.') names.push_back(n);
    }
    return names;
}

// kill -9 at many moments of a save: the target is always the old file or
// the new one, whole; the next save into the folder removes the copies that
// the killed ones left, and never a copy that a live save is writing, nor a
// file of the user's that only looks like one.
TEST(SaveFileAtomically, AKilledSaveLeavesNoCopyBehindTheNextSave) {
    testsupport::TempDir dir;
    const std::string path = dir.Path("contrato.pdf.p7s");
    const std::vector<uint8_t> oldBytes(64 * 1024, 0x11), newBytes(1024 * 1024, 0x22);
    testsupport::WriteFile(path, oldBytes);
    testsupport::WriteText(dir.Path(".bashrc.backup"), "do usuário");
    testsupport::WriteText(dir.Path(".notas.lumidor-abc"), "do usuário");
    const QString name = QString::fromStdString(path);
    auto saveInChild = [&] {
        pid_t pid = fork();
        if (pid == 0) _exit(SaveFileAtomically(name, newBytes.data(), (int64_t)newBytes.size()) == SaveResult::Ok ? 0 : 1);
        return pid;
    };
    auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    pid_t pid = saveInChild();
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const long took =
        (long)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    std::mt19937 random(35);
    std::uniform_int_distribution<long> delay(0, took * 12 / 10 + 1);
    int copies = 0;
    for (int round = 0; round < 25 && !::testing::Test::HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        testsupport::WriteFile(path, oldBytes);
        pid = saveInChild();
        usleep((useconds_t)delay(random));
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        const auto now = testsupport::ReadFile(path);
        EXPECT_TRUE(now == oldBytes || now == newBytes) << now.size();
        copies += (int)HiddenFiles(dir.dir()).size() - 2;
        // A live save's copy is not touched by another save.
        if (round == 0) {
            const std::string live = dir.Path(".contrato.pdf.p7s.lumidor-Live01");
            const int fd = open(live.c_str(), O_CREAT | O_WRONLY, 0600);
            ASSERT_EQ(flock(fd, LOCK_EX), 0);
            ASSERT_EQ(SaveFileAtomically(name, newBytes.data(), (int64_t)newBytes.size()), SaveResult::Ok);
            EXPECT_TRUE(std::filesystem::exists(live));
            close(fd);
        }
        ASSERT_EQ(SaveFileAtomically(name, newBytes.data(), (int64_t)newBytes.size()), SaveResult::Ok);
        auto hidden = HiddenFiles(dir.dir());
        std::sort(hidden.begin(), hidden.end());
        EXPECT_EQ(hidden, (std::vector<std::string>{".bashrc.backup", ".notas.lumidor-abc"}));
        EXPECT_EQ(testsupport::ReadFile(path), newBytes);
    }
    std::printf("[          ] the killed saves left %d copies, all removed by the next save\n", copies);
}

// Saving onto a symbolic link writes through it, as editors do: the link
// stays a link and its target gets the new bytes (and keeps its mode).
TEST(SaveFileAtomically, SavingOntoALinkWritesItsTarget) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.Path("real"));
    const std::string target = dir.Path("real/assinado.p7s");
    testsupport::WriteText(target, "antigo");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(symlink("real/assinado.p7s", dir.Path("atalho.p7s").c_str()), 0);
    ASSERT_EQ(symlink(dir.Path("atalho.p7s").c_str(), dir.Path("atalho2.p7s").c_str()), 0);
    const uint8_t data[] = {'n', 'o', 'v', 'o'};
    for (const char* link : {"atalho.p7s", "atalho2.p7s"}) {
        SCOPED_TRACE(link);
        ASSERT_EQ(SaveFileAtomically(QString::fromStdString(dir.Path(link)), data, 4), SaveResult::Ok);
        struct stat st {};
        ASSERT_EQ(lstat(dir.Path(link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(testsupport::ReadText(target), "novo");
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(HiddenFiles(dir.dir()), std::vector<std::string>{});
        EXPECT_EQ(HiddenFiles(dir.Path("real")), std::vector<std::string>{});
        testsupport::WriteText(target, "antigo");
    }
    // A loop of links is no file to save onto.
    ASSERT_EQ(symlink("laco-b", dir.Path("laco-a").c_str()), 0);
    ASSERT_EQ(symlink("laco-a", dir.Path("laco-b").c_str()), 0);
    EXPECT_EQ(SaveFileAtomically(QString::fromStdString(dir.Path("laco-a")), data, 4), SaveResult::OpenFailed);
}

}  // namespace
