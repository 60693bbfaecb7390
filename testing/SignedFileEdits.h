// Edits of a DER SignedData file that tests make: where a signer's signature
// value and signing time lie, where the attached content lies, and a
// workflow attribute added as an outside producer writes it; and what a
// receipt says of each signer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// Byte offsets inside the file (0: not found).
struct SignerPlaces {
    size_t signature = 0;    // first byte of the signature value
    size_t signingTime = 0;  // first digit of the signing-time attribute's UTCTime
};

// The places of the signerInfo at position `index` of the file's SET.
bool FindSignerPlaces(const std::vector<uint8_t>& file, size_t index, SignerPlaces* out);

// The serial number (big-endian, no leading zero bytes) of the signer at
// position `index` of the SET; empty when not found.
std::vector<uint8_t> SignerSerial(const std::vector<uint8_t>& file, size_t index);

// The first byte of the attached content (0: a detached file).
size_t ContentOffset(const std::vector<uint8_t>& file);

// The file with an unsigned attribute 1.3.6.1.4.1.19705.1 added to the first
// signer of its SET: one value, a ContentInfo of type data whose content is
// the text. False when the file is not a SignedData with a signer.
bool AddWorkflowAttribute(const std::vector<uint8_t>& file, const std::string& text, std::vector<uint8_t>* out);

// The document signed by signers[0] and co-signed by signers[1] with
// openssl cms (SHA-256, a signing time each, the test CA's certificate
// along); each signer is a path without ending (.pem and .key beside it).
// Attached or detached; empty (and the output in `log`) on failure.
std::vector<uint8_t> SignAndCoSign(const std::string& folder, const std::string& document,
                                   const std::vector<std::string>& signers, bool detached, std::string* log);

// The holders (with their e-mail and CPF) and keys of the committed A1 and A3
// in certificates of the test CA that expired before any signing: signers
// whose chain is not valid. Paths without ending in the folder; empty (and
// the output in `log`) on failure.
std::vector<std::string> ExpiredTestSigners(const std::string& folder, std::string* log);

// One byte changed after signing.
enum class FileChange { None, Content, SignatureValue, SigningTime };
const char* FileChangeName(FileChange change);

// Makes the change: the content inside an attached file or in `content`
// (the detached document), the signature value of the signer at SET
// position 0, or the signing time of the signer at position 1 (still a
// valid time). The SET positions of the signers it breaks; {-1} when the
// file does not have the place to change.
std::set<int> ApplyChange(FileChange change, bool detached, std::vector<uint8_t>* file,
                          std::vector<uint8_t>* content);

// The values of "Estado da assinatura" in a plain receipt, in signer order.
std::vector<std::string> ReceiptVerdicts(const std::string& receipt);

}  // namespace testsupport
