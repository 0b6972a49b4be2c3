/*
 * Device-level Mass0 key support: reading the key's property block, and deriving the serial
 * number, version and slot lock names. The USB key reads the property with a configurable 8-byte
 * command over Transmit0; the slot key uses an APDU through PerformTransmit. Both store the block
 * under m_propertyMutex with SetPropertyBytes. GetSerailNumber and the USB MakeVersion read from
 * that copy, so GetProperty must run first for them to see data. Slot keys report a fixed version
 * and name their locks by slot number.
 */
#include "tokenh_lib/mass0/UKeyMass0.h"

#include <cctype>
#include <cstring>
#include <iterator>

#include "linux/libDeviceProtocol/DrvIOCTRL.h"
#include "linux/libDeviceProtocol/PCIEGetPath.h"
#include "linux/libDeviceProtocol/sg_transmit_apdu.h"
#include "tokenh_lib/apdu/StatusWordMap.h"
#include "tokenh_lib/mass0/Mass0AppDirectory.h"
#include "util/ByteReader.h"
#include "util/ErrorCodes.h"
#include "util/Settings.h"

const char kMass0PropertyCommandSetting[] = "mass0.property_command";

// A setting value of any length other than 8 makes GetProperty fail with SAR_FAIL before sending.
std::vector<unsigned char> Mass0PropertyCommand() {
    static const unsigned char kDefault[] = {0x50, 0x52, 0x4F, 0x50, 0x00, 0x00, 0x00, 0x20};
    return CSettings::GetBytes(kMass0PropertyCommandSetting, {std::begin(kDefault), std::end(kDefault)},
                               sizeof kDefault);
}

// Returns a copy taken under the mutex, so callers parse it without holding the lock.
std::vector<unsigned char> CUKeyMass0Base::GetPropertyBytes() const {
    std::lock_guard<std::mutex> lock(m_propertyMutex);
    return m_property;
}

void CUKeyMass0Base::SetPropertyBytes(std::vector<unsigned char> property) {
    std::lock_guard<std::mutex> lock(m_propertyMutex);
    m_property = std::move(property);
}

CUKeyMass0ZQWBase::CUKeyMass0ZQWBase() : m_apdu(new CApduMass0ZQW()) { m_apdu->SetUKey(this); }
CUKeyMass0ZQWBase::~CUKeyMass0ZQWBase() = default;

uint32_t CUKeyMass0ZQWBase::GetProperty() {
    std::vector<unsigned char> command = Mass0PropertyCommand();
    if (command.size() != 8) return SAR_FAIL;
    std::vector<unsigned char> answer(512, 0);
    ULONG commandLength = 8, answerLength = static_cast<ULONG>(answer.size());
    const std::string path = getDevName();
    int rc = CDrvIOCTRL::Transmit0(path.c_str(), command.data(), &commandLength, answer.data(), &answerLength);
    if (rc != 0) return static_cast<uint32_t>(rc);
    ByteReader reader(answer.data(), answer.size());
    uint16_t n = 0;
    std::vector<unsigned char> property;
    // Layout: one byte skipped, a little-endian 16-bit length n, then n property bytes. The limit
    // 509 keeps 3 + n within the 512-byte buffer; for example, a length field of 10 00 gives n =
    // 16 and the next 16 bytes.
    if (!reader.skip(1) || !reader.readU16LE(n) || n > 509 || !reader.readBytes(property, n)) return SAR_FAIL;
    SetPropertyBytes(std::move(property));
    return SAR_OK;
}

uint32_t CUKeyMass0ZQWBase::LoadDeviceInfo(std::vector<unsigned char>& label) {
    std::string mf, df;
    // The EF's selected size is the length read. The default DF is selected again even when the
    // read fails; only the read's result is returned.
    if (uint32_t rc = m_apdu->SelectMF(mf)) return rc;
    unsigned int size = 0;
    if (uint32_t rc = m_apdu->SelectEF(0x4D01, &size)) return rc;
    uint32_t rc = m_apdu->BinaryRead(size, label, NORMAL);
    m_apdu->SelectDF(kMass0DefaultDf, df);
    return rc;
}

const char* CUKeyMass0ZQWBase::GetSerailNumber() const {
    const std::vector<unsigned char> property = GetPropertyBytes();
    // The serial is "44" followed by the property bytes from index 15, up to a zero byte, the
    // block's end or 32 characters in all. For example, bytes "A1B2\0" there give "44A1B2". The
    // returned pointer stays valid only until the next call.
    std::string serial = "44";
    for (size_t i = 15; i < property.size() && property[i] && serial.size() < 32; ++i)
        serial.push_back(static_cast<char>(property[i]));
    m_serialOut = serial;
    return m_serialOut.c_str();
}

uint32_t CUKeyMass0ZQWZQW::checkdev() { return ::checkdev(getDevName().c_str()) == 1 ? SAR_OK : SAR_FAIL; }

namespace {

// Reads hex digits in either case and leaves p on the first non-hex character; with no digits it
// returns 0. For example, "1A.3" gives 26 with p on the '.'.
unsigned HexAt(const char*& p) {
    unsigned v = 0;
    while (std::isxdigit(static_cast<unsigned char>(*p))) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
        ++p;
    }
    return v;
}

}  // namespace

uint32_t CUKeyMass0ZQWZQW::MakeVersion() {
    char revision[8] = {0};
    if (checkdev01(getDevName().c_str(), revision) != 1) return SAR_FAIL;
    // Only 4 characters are parsed: "2.10" gives hwMajor 2 and hwMinor 0x10 = 16.
    revision[4] = '\0';
    const char* p = revision;
    UKeyVersion v;
    v.hwMajor = static_cast<uint8_t>(HexAt(p));
    // A revision without a '.' has no minor number.
    if (*p == '.') {
        ++p;
        v.hwMinor = static_cast<uint8_t>(HexAt(p));
    }
    const std::vector<unsigned char> property = GetPropertyBytes();
    // The high nibble of property byte 13, so 0x25 gives 2. A shorter block gives 0, which makes
    // TransmitMass0ZQW take its old-firmware path.
    v.fwMajor = property.size() > 13 ? static_cast<uint8_t>(property[13] >> 4) : 0;
    v.fwMinor = 0;
    SetVersion(v);
    return SAR_OK;
}

uint32_t CUKeyMass0ZQWSlot::GetProperty() {
    unsigned char command[] = {0x80, 0xB2, 0x00, 0x00, 0x02, 0x02, 0x00};
    unsigned int commandLength = sizeof(command);
    std::vector<unsigned char> answer(1024, 0);
    unsigned int answerLength = static_cast<unsigned int>(answer.size());
    uint32_t rc = PerformTransmit(command, &commandLength, answer.data(), &answerLength);
    if (rc != SAR_OK) return rc;
    uint16_t sw = 0;
    // The status word is the last two answer bytes, big-endian. The bound keeps that read inside
    // the buffer, and anything other than 0x9000 is mapped through CMDToSAR.
    if (answerLength < 2 || answerLength > answer.size() ||
        !ByteReader(answer.data() + answerLength - 2, 2).readU16BE(sw))
        return SAR_FAIL;
    if (sw != 0x9000) return CMDToSAR(sw);
    SetPropertyBytes(std::vector<unsigned char>(answer.begin(), answer.begin() + answerLength - 2));
    return SAR_OK;
}

const char* CUKeyMass0ZQWSlot::GetSerailNumber() const {
    const std::vector<unsigned char> property = GetPropertyBytes();
    // A non-printable byte 8 means no serial has been written; the fixed text is returned instead.
    if (property.size() > 8 && std::isprint(property[8])) {
        std::string serial;
        for (size_t i = 8; i < property.size() && property[i] && serial.size() < 32; ++i)
            serial.push_back(static_cast<char>(property[i]));
        m_serialOut = serial;
    } else {
        m_serialOut = "no initial serial number";
    }
    return m_serialOut.c_str();
}

uint32_t CUKeyMass0ZQWSlot::MakeVersion() {
    // A fixed version: nothing is read from the key or from the property.
    SetVersion(UKeyVersion{1, 0, 2, 0});
    return SAR_OK;
}

int CUKeyMass0ZQWSlot::GetSlotID() const { return SlotIdFromDeviceName(getDevName().c_str(), m_pathKey.c_str()); }

std::string CUKeyMass0ZQWSlot::LockKeyName() const {
    const int slot = GetSlotID();
    // A device name without a valid slot falls back to the name itself; pathKey "A" with slot 3
    // gives "PCIe_A3".
    if (!IsSlotId(slot)) return getDevName();
    return "PCIe_" + m_pathKey + std::to_string(slot);
}

KeyNode CUKeyMass0ZQWSlot::LockNode() const {
    const int slot = GetSlotID();
    if (!IsSlotId(slot)) return KeyNode();
    char path[256] = {};
    if (!CPCIEGetPath::GetPath(path, sizeof(path)) || !path[0]) return KeyNode();
    // Slot bytes start at kFirstSlotByte, after byte 0, which TransmitMass0ZQWSlot takes for the
    // node lock. An empty KeyNode is returned when there is no slot or path.
    return KeyNode{path, kFirstSlotByte + static_cast<unsigned>(slot)};
}

uint32_t CUKeyMass0ZQWBase::InitKeyInfo(const char* keyInfo, const char* text, const unsigned char* data,
                                        unsigned int length, const char* adminPin, const char* userPin) {
    CApduMass0ZQW* commands = GetApduMass0();
    // Without a command set the call ends with SAR_INVALIDPARAMERR; otherwise the command set's
    // result is returned as it comes.
    if (!commands) return SAR_INVALIDPARAMERR;
    return commands->InitKeyInfo(keyInfo, text, data, length, adminPin, userPin);
}
