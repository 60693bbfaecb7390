// AlgorithmIdentifier: SEQUENCE { algorithm, parameters OPTIONAL }.
//
// The NULL-parameters flag is true at construction and after Clear; with it
// set the encoding carries parameters, without it only the algorithm.
// Parameters other than NULL are kept as their complete encoding and
// written back unchanged, so that re-encoding a decoded identifier gives its
// bytes back.
#pragma once

#include "asn1/DerValues.h"

class AlgorithmIdentifier : public Utils::Encodable {
public:
    AlgorithmIdentifier();
    explicit AlgorithmIdentifier(const char* oid, bool nullParameters = true);
    ~AlgorithmIdentifier() override;

    // Returns the status of the sequence that it encodes through.
    void EncodeBuffer(StatusHolder* status, BYTE* buffer, DWORD* length) override;
    // Three or more elements: -1.
    void DecodeBuffer(StatusHolder* status, const BYTE* data, DWORD length) override;
    void Clear() override;

    Utils::SmallString GetAlgorithm() const { return algorithm.text; }
    void SetAlgorithm(const char* oid) { algorithm.text = oid; }

    bool HasNullParameters() const { return nullParameters && parameters.IsEmpty(); }
    void SetNullParameters(bool value) { nullParameters = value; }
    // Parameters other than NULL, as their complete encoding (empty when the
    // parameters are NULL or absent).
    const Utils::ByteArray& GetParameters() const { return parameters; }
    // Sets parameters as a complete encoding; an empty array means NULL (with
    // the flag) or absent (without it).
    void SetParameters(const Utils::ByteArray& encoding);

    DerObjectIdentifier algorithm;
    // True: the encoding carries parameters (NULL, or `parameters` when set).
    bool nullParameters = true;
    Utils::ByteArray parameters;
};
