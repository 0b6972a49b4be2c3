#pragma once
#include <cstdint>
#include <string>

class CAttributeList;

// How the CKA_LABEL of a token key or certificate names its container and key specification.
namespace p11label {

// The label's text: its bytes up to the first NUL. False without a label.
bool Text(const CAttributeList& list, std::string* text);
// The container: the text before the first '&'; without '&', the first 16 characters of a label
// longer than 16 characters. False for a label of 16 characters or fewer without '&', and for an
// empty name.
bool ContainerName(const std::string& label, std::string* name);
// Created objects: the last character '0' names the CA certificate (0xFFFFFFFF), '1' the
// exchange key (0), '2' the signing key (1). False for any other.
bool CreatedKeySpec(const std::string& label, uint32_t* keySpec);
// Generated key pairs: the last character that is not a blank, tab, line feed or carriage
// return: '1' the exchange pair (0), '2' the signing pair (1). False for any other ('0' too).
bool GeneratedKeySpec(const std::string& label, uint32_t* keySpec);

}  // namespace p11label
