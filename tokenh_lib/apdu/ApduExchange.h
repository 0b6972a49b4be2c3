#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// The ISO 7816-4 status-word loop shared by every family's APDU exchange: resend a short
// command without data with the length the card announces (6Cxx), fetch the rest of an answer
// with GET RESPONSE (61xx), and map the final status word.

// Sends of one APDU (first send, resends and GET RESPONSEs together) before the exchange gives up.
constexpr unsigned kApduMaxSends = 16;
// Longest command the exchange accepts.
constexpr size_t kApduMaxCommandLength = 65536;

// Sends one command and returns the card's answer, status word included, in `answer`.
using ApduSender =
    std::function<uint32_t(const unsigned char* command, size_t length, std::vector<unsigned char>& answer)>;
using StatusWordMapper = uint32_t (*)(unsigned long statusWord);

// Runs the loop for one command. On result 0 `data` holds the answer data without status
// words: the data of every piece of a 61xx chain, in order; on any other result it is empty.
// Results: a failure of `send` unchanged; 0x0A000001 for an answer shorter than two bytes,
// for 6Cxx to a command that is not a short command without data (it cannot be resent with
// another Le), and when the card still asks for a resend or a GET RESPONSE at the bound; 0x0A000010 for a command
// longer than kApduMaxCommandLength; otherwise `map` of the last status word.
uint32_t RunApduExchange(const unsigned char* command, size_t length, const ApduSender& send, StatusWordMapper map,
                         std::vector<unsigned char>& data);
