// The subject-alternative-name extension: its names as a GeneralNames.
#include "x509/X509SubjectAltNameExtension.h"

#include "utils/ResultCodes.h"

using Utils::OK;

X509SubjectAltNameExtension::X509SubjectAltNameExtension(PCCERT_EXTENSION source)
    : X509Extension(szOID_SUBJECT_ALT_NAME2, X509_ALTERNATE_NAME, source) {}
X509SubjectAltNameExtension::~X509SubjectAltNameExtension() = default;

// The result depends on names_ alone: its failure is wrapped and returned at once, otherwise the
// caller's status is set to OK. What the names hold after a failure is decided by GeneralNames1.
void X509SubjectAltNameExtension::DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) {
    StatusHolder inner;
    names_.DecodeBuffer(&inner, data, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "X509SubjectAltNameExtension::DecodeBuffer")) return;
    StatusInfo::Create(status, OK, __LINE__, "X509SubjectAltNameExtension::DecodeBuffer");
}

// Writes the current names, including edits made through GetNames, rather than the bytes the
// extension was built from.
void X509SubjectAltNameExtension::EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) {
    StatusHolder inner;
    names_.EncodeBuffer(&inner, buffer, length);
    if (StatusInfo::WrapIfFailed(status, &inner, "X509SubjectAltNameExtension::EncodeBuffer")) return;
    StatusInfo::Create(status, OK, __LINE__, "X509SubjectAltNameExtension::EncodeBuffer");
}

void X509SubjectAltNameExtension::Clear() { names_.Clear(); }
