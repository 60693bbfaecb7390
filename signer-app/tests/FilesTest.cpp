// Reading the files to sign and writing signature files.
#include "SignatureFile.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <csignal>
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

}  // namespace
