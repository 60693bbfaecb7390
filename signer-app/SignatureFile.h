// Reading the files the wizard works on and writing signature files.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

// The largest file the wizard reads: its lengths travel as 32-bit integers
// through the library, and the buffer holds one more (zero) byte.
inline constexpr int64_t kMaxReadableFile = 0x7FFFFFFE;

enum class ReadResult { Ok, OpenFailed, TooLarge, NoMemory, ReadFailed };

// Reads a whole file into a zeroed malloc block of length + 1 bytes, in 20
// chunks; progress(percent) is called after each chunk. On success *buffer
// holds the block (released with free) and *length the size; otherwise both
// stay untouched.
ReadResult ReadWholeFile(const QString& path, uint8_t** buffer, int* length,
                         const std::function<void(int)>& progress = {});

// A document read whole into memory of the process's own (an anonymous
// mapping, read-only once filled), which the library is handed without a
// further copy. It is not a mapping of the file: a file truncated by another
// program cannot take the pages away under the signing.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile() { Release(); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const uint8_t* Data() const { return data_; }
    int64_t Size() const { return size_; }
    bool Mapped() const { return data_ != nullptr; }
    void Release();
    // The file's identity and times when mapped, compared with the file
    // now under the same name.
    bool SameAsOnDisk(const QString& path) const;

private:
    friend ReadResult MapWholeFile(const QString&, MappedFile*, const std::function<void(int)>&);
    const uint8_t* data_ = nullptr;
    int64_t size_ = 0;
    uint64_t device_ = 0, inode_ = 0;
    int64_t mtimeSec_ = 0, mtimeNsec_ = 0;
    QString path_;
};

// Reads a regular file into a MappedFile in 20 steps, calling
// progress(percent) after each, as ReadWholeFile reads its chunks. An empty
// file is Ok with nothing mapped (Size 0). A file that cannot be read whole
// (an I/O error, or it shrank, grew or was written while it was read) is
// ReadFailed and nothing stays held.
ReadResult MapWholeFile(const QString& path, MappedFile* out, const std::function<void(int)>& progress = {});

enum class SaveResult { Ok, OpenFailed, WriteFailed };

// Writes data to a new temporary file in the target's folder, checking every
// write, flushes it to disk and renames it over the target. On any failure
// the temporary file is removed and an earlier file of that name stays whole.
// A target that is a symbolic link is written through: its final target is
// replaced and the link stays. The temporary file is ".NAME.lumidor-XXXXXX",
// locked (flock) while it exists; each save first removes such files of the
// user's in the folder that no live save holds (left by a save that was
// killed).
SaveResult SaveFileAtomically(const QString& path, const uint8_t* data, int64_t length);

// The signature file's own extension, as compared.
inline const char* kDvq = ".DVQ";

// The last four characters of a name in upper case ("" for a shorter name).
QString LastFourUpper(const QString& name);
