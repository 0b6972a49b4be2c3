#pragma once
#include <stdexcept>

// The plain-text exception with which core classes signal an operation they do not offer
// ("not implement"). Every exported function catches it and turns it into a result code.
class CTextException : public std::runtime_error {
public:
    explicit CTextException(const char* text) : std::runtime_error(text) {}
};
