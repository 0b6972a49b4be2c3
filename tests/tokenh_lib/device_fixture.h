#pragma once
#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "test_hex.h"
#include "tokenh_lib/device/ApduTransmitBase.h"
#include "tokenh_lib/device/IBehavorTransmit.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "util/ErrorCodes.h"

namespace testdev {

using Bytes = std::vector<unsigned char>;

// A transport that plays a card from a script: each exchange records the APDU and gives the next
// scripted answer (data and status word) or result code.
class ScriptedTransport : public IBehavorTransmit {
public:
    struct Step {
        uint32_t rc = SAR_OK;
        Bytes answer;
        // A faulty transport: the bytes that fit are written and the length reported is the
        // room it was given and this many bytes more.
        unsigned int claimedPastRoom = 0;
    };
    uint32_t transmit(const unsigned char* apdu, unsigned int* apduLength, unsigned char* answer,
                      unsigned int* answerLength) override {
        sent.emplace_back(apdu, apdu + *apduLength);
        if (steps.empty()) return SAR_FAIL;
        Step s = steps.front();
        steps.pop_front();
        if (s.rc != SAR_OK) return s.rc;
        if (s.claimedPastRoom) {
            const size_t fits = std::min<size_t>(s.answer.size(), *answerLength);
            std::copy(s.answer.begin(), s.answer.begin() + fits, answer);
            *answerLength += s.claimedPastRoom;
            return SAR_OK;
        }
        if (s.answer.size() > *answerLength) {
            *answerLength = static_cast<unsigned int>(s.answer.size());
            return SAR_BUFFER_TOO_SMALL;
        }
        std::copy(s.answer.begin(), s.answer.end(), answer);
        *answerLength = static_cast<unsigned int>(s.answer.size());
        return SAR_OK;
    }
    void Answer(Bytes a) { steps.push_back({SAR_OK, std::move(a)}); }
    void Fail(uint32_t rc) { steps.push_back({rc, {}}); }
    void AnswerClaimingMore(Bytes a, unsigned int pastRoom) { steps.push_back({SAR_OK, std::move(a), pastRoom}); }

    std::deque<Step> steps;
    std::vector<Bytes> sent;
};

// A device of no particular family whose connect steps give configurable results.
class TestDevice : public CUKeyBase {
public:
    explicit TestDevice(const std::string& name, CApduTransmitBase* exchanger = new CApduTransmitBase()) {
        SetDevName(name.c_str());
        transport = new ScriptedTransport();
        SetTransmit(transport);
        SetApduTransmit(exchanger);
    }
    uint32_t checkdev() override { return Step("checkdev", checkdevRc); }
    uint32_t GetProperty() override { return Step("GetProperty", propertyRc); }
    uint32_t ConnectDevice() override { return Step("ConnectDevice", connectRc); }
    uint32_t DisConnectDevice() override { return Step("DisConnectDevice", 0); }
    uint32_t LoadDeviceInfo(std::vector<unsigned char>& label) override {
        Step("LoadDeviceInfo", loadRc);
        if (loadRc == 0) label.insert(label.end(), labelToLoad.begin(), labelToLoad.end());
        return loadRc;
    }
    const char* GetSerailNumber() const override { return "TEST"; }
    uint32_t MakeVersion() override {
        SetVersion(versionToSet);
        return Step("MakeVersion", versionRc);
    }

    uint32_t Step(const char* name, uint32_t rc) {
        calls.push_back(name);
        return rc;
    }

    ScriptedTransport* transport;
    uint32_t checkdevRc = 0, propertyRc = 0, connectRc = 0, loadRc = 0, versionRc = 0;
    UKeyVersion versionToSet;
    Bytes labelToLoad{'L', 'B'};
    std::vector<std::string> calls;
};

// Byte vector from hexadecimal text, blanks ignored.
inline Bytes Hex(const std::string& text) { return testhex::FromHex(text); }

}  // namespace testdev
