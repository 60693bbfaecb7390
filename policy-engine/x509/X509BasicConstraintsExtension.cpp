// The basic-constraints extension: one decoded platform block.
#include "x509/X509BasicConstraintsExtension.h"

X509BasicConstraintsExtension::X509BasicConstraintsExtension(PCCERT_EXTENSION source)
    : X509Extension(szOID_BASIC_CONSTRAINTS2, X509_BASIC_CONSTRAINTS2, source) {}
X509BasicConstraintsExtension::~X509BasicConstraintsExtension() = default;

void X509BasicConstraintsExtension::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    // The status goes straight to DecodeBlock, since no step follows that could fail.
    DecodeBlock(status, data, length, decoded_, "X509BasicConstraintsExtension::DecodeBuffer");
}

void X509BasicConstraintsExtension::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    // Used when nothing is decoded: the extension is then encoded as not a CA and without a path
    // length.
    CERT_BASIC_CONSTRAINTS2_INFO empty{0, 0, 0};
    EncodeStructure(status, GetValue() ? GetValue() : &empty, buffer, length,
                    "X509BasicConstraintsExtension::EncodeBuffer");
}

// Afterwards GetValue is null, so IsCA answers false and the path length reads as 0.
void X509BasicConstraintsExtension::Clear() { decoded_.reset(); }
