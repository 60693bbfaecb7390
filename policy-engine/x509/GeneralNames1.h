// A list of alternative names (GeneralNames), either decoded by the object
// itself or built over a platform structure that belongs to someone else.
#pragma once

#include <iosfwd>

#include "platform/codec.h"
#include "utils/ByteArray.h"
#include "utils/Encodable.h"
#include "utils/Mixins.h"
#include "utils/Vector.h"
#include "x509/GeneralName.h"

class GeneralNames1 : public Utils::NonCopyable<GeneralNames1>,
                      public Utils::Vector<GeneralName>,
                      public Utils::Printable<GeneralNames1>,
                      public Utils::Encodable {
public:
    GeneralNames1();
    // Names over the entries of a structure that the caller keeps alive.
    explicit GeneralNames1(const CERT_ALT_NAME_INFO* info);
    ~GeneralNames1() override;

    // Without a length pointer: status 1, nothing written. Otherwise the
    // platform's encoding of the names' entries.
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // Decodes into the object's own block, then loads the names.
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    // Deletes the names and frees the decoded block.
    void Clear() override;

    // Appends one name per entry of the structure, in order.
    void Load(const CERT_ALT_NAME_INFO* info);

    // One name a line, as GeneralName prints.
    void Print(std::ostream& os) const;

private:
    Utils::ByteArray decoded_;
};
