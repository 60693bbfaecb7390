// The certificate manager's terminal and files: questions without echo,
// confirmations, password files, and the holders that wipe what held a
// passphrase or a key.
#pragma once

#include <openssl/crypto.h>

#include <string>
#include <vector>

namespace certtool {

using Bytes = std::vector<unsigned char>;

bool IsTerminal();
bool ReadFileBytes(const std::string& path, Bytes& out);
void Wipe(std::string& s);
// The first line of a file, without its line end.
bool ReadPasswordFile(const std::string& path, std::string& out);
// Asks on the terminal without echo.
bool AskTerminal(const char* prompt, std::string& out);
// A yes/no question on the terminal; yes only for "s" or "sim".
bool Confirm(const std::string& question);

// A passphrase or a key's bytes, wiped when it goes.
struct SecretText {
    std::string text;
    SecretText() = default;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { Wipe(text); }
};
struct SecretBytes {
    Bytes bytes;
    SecretBytes() = default;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { Wipe(); }
    void Wipe() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

}  // namespace certtool
