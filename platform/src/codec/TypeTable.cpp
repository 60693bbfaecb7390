// The table of structure types: by number and by extension OID, the decoder
// and encoder of each.
#include "codec/TypeSupport.h"

namespace codec {

namespace {

using namespace types;

// Maps a structure type to the functions that decode and encode it. Each TypeCodec constant joins
// a decoder and an encoder, the OID array and the switch refer to those constants by address, and
// FindType picks one route or the other from its argument. The constants have static storage, so
// the pointers it returns stay valid and callers do not own them. Supporting another type takes a
// constant here plus an entry in the array, the switch or both.
const TypeCodec kNameValue{DecodeNameValue, EncodeNameValue};
const TypeCodec kName{DecodeName, EncodeName};
const TypeCodec kAltName{DecodeAltName, EncodeAltName};
const TypeCodec kKeyUsage{DecodeKeyUsage, EncodeKeyUsage};
const TypeCodec kBasicConstraints{DecodeBasicConstraints, EncodeBasicConstraints};
const TypeCodec kPolicies{DecodePolicies, EncodePolicies};
const TypeCodec kUtcTime{DecodeUtcTime, EncodeUtcTime};
const TypeCodec kOctetString{DecodeOctetString, EncodeOctetString};
const TypeCodec kMultiByteInteger{DecodeMultiByteInteger, EncodeMultiByteInteger};
const TypeCodec kEnumerated{DecodeEnumerated, EncodeEnumerated};
const TypeCodec kChoiceOfTime{DecodeChoiceOfTime, EncodeChoiceOfTime};
const TypeCodec kAuthorityKeyId{DecodeAuthorityKeyId, EncodeAuthorityKeyId};
const TypeCodec kInfoAccess{DecodeInfoAccess, EncodeInfoAccess};
const TypeCodec kContentInfo{DecodeContentInfo, EncodeContentInfo};
const TypeCodec kSequenceOfAny{DecodeSequenceOfAny, EncodeSequenceOfAny};
const TypeCodec kDistPoints{DecodeDistPoints, EncodeDistPoints};
const TypeCodec kEnhancedKeyUsage{DecodeEnhancedKeyUsage, EncodeEnhancedKeyUsage};
const TypeCodec kOcspResponse{DecodeOcspResponse, EncodeOcspResponse};
// Reads the number as a plain int, where kMultiByteInteger would give a byte blob.
const TypeCodec kCrlNumber{DecodeInt, EncodeInt};
// Reads like kChoiceOfTime but writes GeneralizedTime for any date; sharing kChoiceOfTime would
// turn a whole-second date in 2020 into a UTCTime.
const TypeCodec kInvalidityDate{DecodeChoiceOfTime, EncodeGeneralizedTime};

struct OidType {
    const char* oid;
    const TypeCodec* codec;
};
// Searched from the top with strcmp, so the order has no effect while each OID appears once.
const OidType kOidTypes[] = {
    {szOID_SUBJECT_KEY_IDENTIFIER, &kOctetString},
    {szOID_KEY_USAGE, &kKeyUsage},
    {szOID_SUBJECT_ALT_NAME2, &kAltName},
    {szOID_ISSUER_ALT_NAME2, &kAltName},
    {szOID_BASIC_CONSTRAINTS2, &kBasicConstraints},
    {szOID_CRL_NUMBER, &kCrlNumber},
    {szOID_CRL_REASON_CODE, &kEnumerated},
    {szOID_INVALIDITY_DATE, &kInvalidityDate},
    {szOID_CRL_DIST_POINTS, &kDistPoints},
    {szOID_CERT_POLICIES, &kPolicies},
    {szOID_AUTHORITY_KEY_IDENTIFIER2, &kAuthorityKeyId},
    {szOID_ENHANCED_KEY_USAGE, &kEnhancedKeyUsage},
    {szOID_AUTHORITY_INFO_ACCESS, &kInfoAccess},
    {szOID_RSA_signingTime, &kUtcTime},
};

}  // namespace

const TypeCodec* FindType(StructType type) {
    // A non-null oid settles the lookup: the number is not consulted, even when the OID is unknown
    // and the result is null.
    if (type.oid) {
        for (const OidType& t : kOidTypes)
            if (std::strcmp(t.oid, type.oid) == 0) return t.codec;
        return nullptr;
    }
    switch (type.number) {
        case 6: return &kNameValue;
        case 7: return &kName;
        case 12: return &kAltName;
        case 14: return &kKeyUsage;
        case 15: return &kBasicConstraints;
        case 16: return &kPolicies;
        case 17: return &kUtcTime;
        case 25: return &kOctetString;
        case 26: return &kKeyUsage;  // X509_BITS: the same BIT STRING
        case 28: return &kMultiByteInteger;
        case 29: return &kEnumerated;
        case 30: return &kChoiceOfTime;
        case 31: return &kAuthorityKeyId;
        case 32: return &kInfoAccess;
        case 33: return &kContentInfo;
        case 34: return &kSequenceOfAny;
        case 35: return &kDistPoints;
        case 36: return &kEnhancedKeyUsage;
        case 67: return &kOcspResponse;
        // An unlisted number yields null, which the caller has to check before using the codec.
        default: return nullptr;
    }
}

}  // namespace codec
