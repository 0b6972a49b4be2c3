#include "tokenh_lib/device/ApduTransmitBase.h"

#include <cstring>
#include <memory>

#include "tokenh_lib/apdu/ApduExchange.h"
#include "tokenh_lib/apdu/StatusWordMap.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// The most one send can bring back. The buffer that takes it is not cleared: only the bytes an
// answer fills are read, copied out and wiped.
constexpr unsigned int kAnswerBufferSize = 65536;

std::unique_ptr<unsigned char[]> AnswerBuffer() {
    return std::unique_ptr<unsigned char[]>(new unsigned char[kAnswerBufferSize]);
}

}  // namespace

CUKeyBase* CApduTransmitBase::GetUKeyBase() { return m_device; }

void CApduTransmitBase::SetUKeyBase(CUKeyBase* device) { m_device = device; }

uint32_t CApduTransmitBase::APDU_Send(const unsigned char* command, unsigned int length, unsigned char* answer,
                                      unsigned int* answerLength) {
    return SendMapped(command, length, answer, answerLength, &CMDToSAR);
}

uint32_t CApduTransmitBase::SendMapped(const unsigned char* command, unsigned int length, unsigned char* answer,
                                       unsigned int* answerLength, Mapper map) {
    if (!answerLength) return SAR_INVALIDPARAMERR;
    CUKeyBase* device = m_device;
    if (!device) return SAR_FAIL;
    // One receive buffer for every send of this command; each reply is copied out at its own
    // length and the bytes it filled wiped.
    std::unique_ptr<unsigned char[]> received = AnswerBuffer();
    ApduSender send = [device, &received](const unsigned char* cmd, size_t len,
                                          std::vector<unsigned char>& reply) -> uint32_t {
        unsigned int commandLength = static_cast<unsigned int>(len);
        unsigned int replyLength = kAnswerBufferSize;
        uint32_t rc = device->PerformTransmit(cmd, &commandLength, received.get(), &replyLength);
        if (rc != SAR_OK) return rc;
        reply.assign(received.get(), received.get() + replyLength);
        SecureWipe(received.get(), replyLength);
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
    SecureWipe(data.data(), data.size());
    return rc;
}

uint32_t CApduTransmitBase::Transmit_Apdu(std::vector<unsigned char>& command) {
    unsigned int length = 0;
    return Noted(APDU_Send(command.data(), static_cast<unsigned int>(command.size()), nullptr, &length));
}

uint32_t CApduTransmitBase::Transmit_Apdu(std::vector<unsigned char>& command, std::vector<unsigned char>& answer) {
    std::unique_ptr<unsigned char[]> buffer = AnswerBuffer();
    unsigned int length = kAnswerBufferSize;
    uint32_t rc = APDU_Send(command.data(), static_cast<unsigned int>(command.size()), buffer.get(), &length);
    if (rc == SAR_OK) {
        answer.insert(answer.end(), buffer.get(), buffer.get() + length);
        SecureWipe(buffer.get(), length);
    }
    return Noted(rc);
}

uint32_t CApduTransmitBase::Probe_Apdu(std::vector<unsigned char>& command) {
    unsigned int length = 0;
    return APDU_Send(command.data(), static_cast<unsigned int>(command.size()), nullptr, &length);
}

uint32_t CApduTransmitBase::Noted(uint32_t rc) {
    // A command the key refused for its security state: whatever log-in this process knew of is
    // not (or no longer) the key's.
    if (rc == SAR_USER_NOT_LOGGED_IN && m_device) m_device->SecurityStateEnded();
    return rc;
}

uint32_t CApduTransmitBase::Transmit(const unsigned char* command, unsigned int length, unsigned char* answer,
                                     unsigned int* answerLength) {
    if (!m_device) return SAR_FAIL;
    return m_device->PerformTransmit(command, &length, answer, answerLength);
}
