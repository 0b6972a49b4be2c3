/*
 * Turns an APDU into a Mass0 USB frame, sends it to the device's node and unpacks the answer.
 * transmit builds the frame, enciphers its first bytes with the configured frame-head key only
 * when the firmware major version is 0 or 1, and sends with Transmit0 or Transmit1 by that same
 * test. The raw receive buffer then goes to frame::ReadAnswer. The key is fetched for each call
 * and wiped once used, and the frame and buffer are wiped on every path past the build.
 */
#include "tokenh_lib/mass0/TransmitMass0ZQW.h"

#include <iterator>
#include <memory>

#include "linux/libDeviceProtocol/DrvIOCTRL.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/transport/FrameCodec.h"
#include "util/ErrorCodes.h"
#include "util/InfoLog.h"
#include "util/SecureMemory.h"
#include "util/Settings.h"

const char kMass0FrameHeadKeySetting[] = "mass0.frame_head_key";

// The setting is read again on every call, so a changed value takes effect at the next
// old-firmware exchange; the default and the size passed are both 8 bytes.
std::vector<unsigned char> Mass0FrameHeadKey() {
    static const unsigned char kDefault[] = {'k', 'i', 't', 'e', 'm', 'r', 'u', 'n'};
    return CSettings::GetBytes(kMass0FrameHeadKeySetting, {std::begin(kDefault), std::end(kDefault)}, sizeof kDefault);
}

namespace {

constexpr size_t kAnswerBufferSize = 65536;

}  // namespace

uint32_t TransmitMass0ZQW::transmit(const unsigned char* apdu, unsigned int* apduLength, unsigned char* answer,
                                    unsigned int* answerLength) {
    if (!apduLength || !answerLength || !m_device) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> out;
    uint32_t rc = frame::BuildMass0Usb(apdu, *apduLength, out);
    if (rc != SAR_OK) return rc;
    // One flag picks both the head encipherment and the driver pair, so they cannot mismatch:
    // fwMajor 1 gives an enciphered head with Transmit0, fwMajor 2 a clear frame with Transmit1.
    const bool oldFirmware = m_device->GetVersion().fwMajor <= 1;
    if (oldFirmware) {
        std::vector<unsigned char> key = Mass0FrameHeadKey();
        rc = frame::EncipherHead(out, key);
        SecureWipe(key.data(), key.size());
        if (rc != SAR_OK) {
            // The log reads SAR_FAIL from EncipherHead as a key of the wrong length; the frame is
            // wiped before returning, since nothing was sent.
            if (rc == SAR_FAIL) TOKEN_LOG_INFO << "the frame head key setting is not 8 bytes long";
            SecureWipe(out.data(), out.size());
            return rc;
        }
    }
    const std::string path = m_device->getDevName();
    // The receive clears the buffer before the key writes into it (CDrvIOCTRL).
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kAnswerBufferSize]);
    ULONG frameLength = static_cast<ULONG>(out.size());
    ULONG bufferLength = static_cast<ULONG>(kAnswerBufferSize);
    int io = oldFirmware ? CDrvIOCTRL::Transmit0(path.c_str(), out.data(), &frameLength, buffer.get(), &bufferLength)
                         : CDrvIOCTRL::Transmit1(path.c_str(), out.data(), &frameLength, buffer.get(), &bufferLength);
    // A non-zero driver result is returned as the code; only a clean exchange is parsed, with
    // kMass0UsbAnswer naming the answer layout, into the caller's answer and answerLength.
    rc = io != 0 ? static_cast<uint32_t>(io)
                 : frame::ReadAnswer(buffer.get(), kAnswerBufferSize, frame::kMass0UsbAnswer, answer, answerLength);
    SecureWipe(out.data(), out.size());
    SecureWipe(buffer.get(), kAnswerBufferSize);
    return rc;
}

// SAR_FAIL without a device; otherwise the INQUIRY result on the device's name.
uint32_t TransmitMass0ZQW::NodeAnswers() {
    return m_device ? InquiryAnswers(m_device->getDevName().c_str()) : SAR_FAIL;
}
