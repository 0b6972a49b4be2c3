#pragma once
#include <string>
#include <vector>

// DER certificates made with OpenSSL for the tool's tests: self-contained, with the given
// subject and issuer common names (UTF-8) and validity times in ASN.1 text form
// ("YYMMDDHHMMSSZ" for UTCTime, "YYYYMMDDHHMMSSZ" for GeneralizedTime).
std::vector<unsigned char> MakeTestCert(const std::string& subjectCn, const std::string& issuerCn,
                                        const std::string& notBefore = "250102030405Z",
                                        const std::string& notAfter = "300607080910Z");
