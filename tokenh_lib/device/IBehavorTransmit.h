#pragma once
#include <cstdint>

// A family's frame transport: wraps one APDU in the family's frame, sends it to the key with
// the family's vendor command pair and unwraps the answer frame. It neither looks at status
// words nor locks; the device lock is held by the caller.
class IBehavorTransmit {
public:
    // *answerLength: the capacity of `answer` on input; on success the length of the answer
    // data (status word included, frame header removed). *apduLength is left as it was.
    // 0 on success; an answer longer than the capacity gives 0x0A000020 with the needed
    // length stored and nothing copied.
    virtual uint32_t transmit(const unsigned char* apdu, unsigned int* apduLength, unsigned char* answer,
                              unsigned int* answerLength) = 0;
    // Whether a key answers on the node the frames go to, asked without a command to the key: a
    // SCSI INQUIRY, which leaves what the key holds (its log-ins, its selected files, a waiting
    // answer) as it is. 0, or 0x0A000023 (device removed) when the node does not answer. A
    // transport without a node answers 0.
    virtual uint32_t NodeAnswers() { return 0; }
    virtual ~IBehavorTransmit() = default;

protected:
    // The INQUIRY of NodeAnswers on the node at `path`.
    static uint32_t InquiryAnswers(const char* path);
};
