/*
 * The device's raw transmit is adapted here to the status-word loop of RunApduExchange. APDU_Send
 * chooses the mapping, CMDToSAR or CMDToSAR_2 for Mass2. SendMapped runs the loop through the
 * device's PerformTransmit and copies the gathered data out. The vector forms of Transmit_Apdu
 * wrap APDU_Send, while Transmit skips the loop. SetUKeyBase must supply a device first; otherwise
 * sends return SAR_FAIL.
 */
#include "tokenh_lib/apdu/ApduTransmitBase.h"

#include <cstring>

#include "tokenh_lib/apdu/ApduExchange.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "util/ErrorCodes.h"
#include "util/HelpUtil.h"
#include "util/SecureMemory.h"

namespace {

// Every answer of one send passes through a buffer of this size.
constexpr unsigned int kAnswerBufferSize = 65536;

}  // namespace

CUKeyBase* CApduTransmitBase::GetUKeyBase() { return m_device; }

void CApduTransmitBase::SetUKeyBase(CUKeyBase* device) { m_device = device; }

uint32_t CApduTransmitBase::APDU_Send(const unsigned char* command, unsigned int length, unsigned char* answer,
                                      unsigned int* answerLength) {
    return SendMapped(command, length, answer, answerLength, &CHelpUtil::CMDToSAR);
}

uint32_t CApduTransmitMass2::APDU_Send(const unsigned char* command, unsigned int length, unsigned char* answer,
                                       unsigned int* answerLength) {
    return SendMapped(command, length, answer, answerLength, &CHelpUtil::CMDToSAR_2);
}

// With a null answer, SendMapped only reports the data length. If the buffer is too small, it
// returns SAR_BUFFER_TOO_SMALL but still sets *answerLength to the needed size. For example, 300
// bytes of data against a 256-byte buffer returns that error with *answerLength set to 300.
uint32_t CApduTransmitBase::SendMapped(const unsigned char* command, unsigned int length, unsigned char* answer,
                                       unsigned int* answerLength, Mapper map) {
    if (!answerLength) return SAR_INVALIDPARAMERR;
    CUKeyBase* device = m_device;
    if (!device) return SAR_FAIL;
    // The device pointer is captured by value, so every send in the loop uses the same device even
    // if m_device changes.
    ApduSender send = [device](const unsigned char* cmd, size_t len, std::vector<unsigned char>& reply) -> uint32_t {
        reply.assign(kAnswerBufferSize, 0);
        unsigned int commandLength = static_cast<unsigned int>(len);
        unsigned int replyLength = kAnswerBufferSize;
        uint32_t rc = device->PerformTransmit(cmd, &commandLength, reply.data(), &replyLength);
        if (rc != SAR_OK) return rc;
        // The reply is trimmed to what the device wrote, so RunApduExchange finds the status word
        // at its true end.
        reply.resize(replyLength);
        return SAR_OK;
    };
    std::vector<unsigned char> data;
    uint32_t rc = RunApduExchange(command, length, send, map, data);
    if (rc == SAR_OK) {
        const size_t n = data.size();
        if (answer && *answerLength < n) {
            rc = SAR_BUFFER_TOO_SMALL;
        } else if (answer && n) {
            std::memcpy(answer, data.data(), n);
        }
        *answerLength = static_cast<unsigned int>(n);
    }
    // The gathered data is wiped whatever the result.
    SecureWipe(data.data(), data.size());
    return rc;
}

uint32_t CApduTransmitBase::Transmit_Apdu(std::vector<unsigned char>& command) {
    unsigned int length = 0;
    // With no answer buffer, any answer data is measured and then dropped.
    return APDU_Send(command.data(), static_cast<unsigned int>(command.size()), nullptr, &length);
}

uint32_t CApduTransmitBase::Transmit_Apdu(std::vector<unsigned char>& command, std::vector<unsigned char>& answer) {
    std::vector<unsigned char> buffer(kAnswerBufferSize, 0);
    unsigned int length = kAnswerBufferSize;
    uint32_t rc = APDU_Send(command.data(), static_cast<unsigned int>(command.size()), buffer.data(), &length);
    // The answer is appended, so bytes already in the caller's vector stay in front.
    if (rc == SAR_OK) answer.insert(answer.end(), buffer.begin(), buffer.begin() + length);
    SecureWipe(buffer.data(), buffer.size());
    return rc;
}

uint32_t CApduTransmitBase::Transmit(const unsigned char* command, unsigned int length, unsigned char* answer,
                                     unsigned int* answerLength) {
    if (!m_device) return SAR_FAIL;
    // This sends the bytes without status-word handling, resends or GET RESPONSE. The device
    // receives the address of the local copy of length.
    return m_device->PerformTransmit(command, &length, answer, answerLength);
}
