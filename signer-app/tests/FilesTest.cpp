// Reading the files to sign and writing signature files.
#include "SignatureFile.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <csignal>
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

TEST(SaveFileAtomically, MissingFolderFailsToOpen) {
    const uint8_t data[] = {1};
    EXPECT_EQ(SaveFileAtomically("/nonexistent-folder-lumidor/x.dvq", data, 1), SaveResult::OpenFailed);
}

}  // namespace
