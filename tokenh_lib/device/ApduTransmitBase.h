#pragma once
#include <cstdint>
#include <vector>

class CUKeyBase;

// The APDU exchanger of a device: runs the status-word loop over the device's PerformTransmit
// and maps the final status word with CMDToSAR. The order of the virtual operations
// is fixed; the destructor comes last so that it does not shift them.
class CApduTransmitBase {
public:
    CApduTransmitBase() = default;
    CApduTransmitBase(const CApduTransmitBase&) = delete;
    CApduTransmitBase& operator=(const CApduTransmitBase&) = delete;

    virtual CUKeyBase* GetUKeyBase();
    virtual void SetUKeyBase(CUKeyBase* device);
    // One command through the loop. *answerLength: capacity of `answer` on input, the length of
    // the answer data (status words removed) on output. A null answer buffer asks for the size
    // (after a full exchange with the key). Results: 0x0A000006 for a null answerLength, the
    // transport's failure unchanged, the mapped status word, 0x0A000020 when the data do not
    // fit (the needed length is stored), and those of RunApduExchange.
    virtual uint32_t APDU_Send(const unsigned char* command, unsigned int length, unsigned char* answer,
                               unsigned int* answerLength);
    virtual ~CApduTransmitBase() = default;

    // APDU_Send with the answer data dropped. A refusal for the key's security state
    // (0x0A00002D) counts on the device (CUKeyBase::SecurityStateEnded), as in the next one.
    uint32_t Transmit_Apdu(std::vector<unsigned char>& command);
    // APDU_Send; on success the answer data are appended to `answer`.
    uint32_t Transmit_Apdu(std::vector<unsigned char>& command, std::vector<unsigned char>& answer);
    // APDU_Send with the answer data dropped, for a command whose refusal for the security state
    // is what the caller asks about (whether the state it holds allows it): not counted.
    uint32_t Probe_Apdu(std::vector<unsigned char>& command);
    // The command straight to the device's PerformTransmit: answer with its status word, no
    // status handling.
    uint32_t Transmit(const unsigned char* command, unsigned int length, unsigned char* answer,
                      unsigned int* answerLength);

protected:
    using Mapper = uint32_t (*)(unsigned long);
    uint32_t SendMapped(const unsigned char* command, unsigned int length, unsigned char* answer,
                        unsigned int* answerLength, Mapper map);

private:
    uint32_t Noted(uint32_t rc);

    CUKeyBase* m_device = nullptr;
};
