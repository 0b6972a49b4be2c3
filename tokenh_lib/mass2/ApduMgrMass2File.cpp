// Mass2 commands on an application's files and containers and on a container's certificates.
#include <cstring>

#include "tokenh_lib/mass2/ApduMgrMass2.h"
#include "tokenh_lib/mass2/Mass2Command.h"
#include "util/ErrorCodes.h"

using namespace mass2cmd;

namespace {

// Builds the Mass2 APDUs for an application's files and containers and for a container's
// certificates, sends each through Transmit_Apdu, and turns answers into GM/T 0016 records, 16-bit
// handles or appended bytes. Names go on the wire as their bytes without a terminator. Several
// commands map the card's not-found or exists status to the matching SAR code. CreateContainer and
// OpenContainer return the container handle that CloseContainer and the certificate commands take
// alongside the application handle. kMaxContainerName caps a new container's name at 34 bytes.
constexpr size_t kMaxContainerName = 34;
// Size of FileName in the attribute record; a name must leave room for its terminator in it.
constexpr size_t kFileNameField = 32;

// Takes strlen bytes, so the terminating zero is never sent; callers check name for null first.
Bytes NameBytes(const char* name) { return Bytes(name, name + std::strlen(name)); }

// The certificate kind of a type argument: 1 signing, 0 exchange, 2 the CA certificate.
unsigned char CertificateKind(int type) {
    // Through the unsigned cast a negative type becomes large and maps to 2, like any value above
    // 1: -1 gives 2, and 0 gives 0.
    unsigned int t = static_cast<unsigned int>(type);
    return t <= 1 ? static_cast<unsigned char>(t) : 2;
}

Bytes AppCon(uint16_t app, uint16_t con) {
    Bytes b;
    ByteWriter(b).writeU16BE(app);
    ByteWriter(b).writeU16BE(con);
    return b;
}

uint32_t Replace(uint32_t rc, uint32_t from, uint32_t to) { return rc == from ? to : rc; }

}  // namespace

// The whole FileName field goes out, padding included, then the size and both rights as 4-byte
// big-endian values; app is passed to Header rather than placed in the data.
uint32_t CApduMgrMass2::CreateFile(uint16_t app, const Struct_FILEATTRIBUTE* attribute) {
    if (!attribute) return SAR_INVALIDPARAMERR;
    Bytes data;
    PutBytes(data, attribute->FileName, sizeof(attribute->FileName));
    ByteWriter(data).writeU32BE(attribute->FileSize);
    ByteWriter(data).writeU32BE(attribute->ReadRights);
    ByteWriter(data).writeU32BE(attribute->WriteRights);
    Bytes cmd = WithData(Header(kCla, 0x30, app), data);
    uint32_t rc = Transmit_Apdu(cmd);
    // The card has two status words for an existing file; both become SAR_FILE_ALREADY_EXIST.
    if (rc == kMass2SwExists || rc == kMass2SwFileExists) return SAR_FILE_ALREADY_EXIST;
    return rc;
}

uint32_t CApduMgrMass2::DeleteFile(uint16_t app, const char* name) {
    if (!name) return SAR_INVALIDPARAMERR;
    Bytes data = NameBytes(name);
    if (!FitsData(data.size())) return SAR_NAMELENERR;
    Bytes cmd = WithData(Header(kCla, 0x32, app), data);
    return Replace(Transmit_Apdu(cmd), kMass2SwNotFound, SAR_FILE_NOT_EXIST);
}

uint32_t CApduMgrMass2::EnumFile(uint16_t app, char* list, unsigned int* length) {
    // Only length is required to be non-null; list and length are filled by Mass2NameListOut from
    // the answer.
    if (!length) return SAR_INVALIDPARAMERR;
    Bytes cmd = WithLe(Header(kCla, 0x34, app), 0);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    if (rc != SAR_OK) return rc;
    return Mass2NameListOut(answer, list, length);
}

uint32_t CApduMgrMass2::GetFileInfo(uint16_t app, const char* name, Struct_FILEATTRIBUTE* attribute) {
    if (!name || !*name || !attribute) return SAR_INVALIDPARAMERR;
    Bytes data = NameBytes(name);
    // The record holds the name and its terminator in 32 bytes.
    if (data.size() >= kFileNameField) return SAR_NAMELENERR;
    // Le 12 asks for three 4-byte big-endian values: size, read rights, write rights.
    Bytes cmd = WithDataLe(Header(kCla, 0x36, app), data, 12);
    Bytes answer;
    // A file the card does not hold is the missing file's code, as for the other file commands.
    uint32_t rc = Replace(Transmit_Apdu(cmd, answer), kMass2SwNotFound, SAR_FILE_NOT_EXIST);
    if (rc != SAR_OK) return rc;
    if (answer.size() < 12) return kBadAnswer;
    Struct_FILEATTRIBUTE a;
    std::memset(&a, 0, sizeof(a));
    // The record was zeroed and the name is under 32 bytes, so FileName also ends with its
    // terminator.
    std::memcpy(a.FileName, data.data(), data.size());
    a.FileSize = LoadBE32(answer.data());
    a.ReadRights = LoadBE32(answer.data() + 4);
    a.WriteRights = LoadBE32(answer.data() + 8);
    *attribute = a;
    return SAR_OK;
}

uint32_t CApduMgrMass2::ReadFile(uint16_t app, unsigned int offset, unsigned int length, const char* name, Bytes& out) {
    if (!name || !*name) return SAR_INVALIDPARAMERR;
    // Offset and length travel in 16 bits; a value cut to its low bits would read elsewhere.
    if (!Fits16(offset)) return SAR_INVALIDPARAMERR;
    if (!Fits16(length)) return SAR_INDATALENERR;
    // An expected length of 0 would mean "no limit" to the card: nothing asked, nothing read.
    if (length == 0) return SAR_OK;
    Bytes nameBytes = NameBytes(name);
    Bytes data;
    // Data: app, offset, length and name length, each 2 bytes big-endian, then the name.
    ByteWriter(data).writeU16BE(app);
    ByteWriter(data).writeU16BE(offset);
    ByteWriter(data).writeU16BE(length);
    ByteWriter(data).writeU16BE(static_cast<uint16_t>(nameBytes.size()));
    data.insert(data.end(), nameBytes.begin(), nameBytes.end());
    if (!FitsData(data.size())) return SAR_NAMELENERR;
    // Le is the requested length, at most 0xFFFF after the checks above.
    Bytes cmd = WithDataLe(Header(kCla, 0x38, 0x00, 0x00), data, length);
    Bytes answer;
    uint32_t rc = Replace(Transmit_Apdu(cmd, answer), kMass2SwNotFound, SAR_FILE_NOT_EXIST);
    if (rc != SAR_OK) return rc;
    // More than was asked is no answer to this read.
    if (answer.size() > length) return kBadAnswer;
    out.insert(out.end(), answer.begin(), answer.end());
    return SAR_OK;
}

uint32_t CApduMgrMass2::WriteFile(uint16_t app, unsigned int offset, const char* name, const unsigned char* data,
                                  unsigned int dataLength) {
    if (!data || !name || !*name) return SAR_INVALIDPARAMERR;
    if (!Fits16(offset)) return SAR_INVALIDPARAMERR;
    // The length field is 16 bits: longer data would go out with a length that does not count it.
    if (!Fits16(dataLength)) return SAR_INDATALENERR;
    Bytes nameBytes = NameBytes(name);
    Bytes body;
    // Data: app, offset, name length, name, data length, data; the total is checked once built.
    ByteWriter(body).writeU16BE(app);
    ByteWriter(body).writeU16BE(offset);
    ByteWriter(body).writeU16BE(static_cast<uint16_t>(nameBytes.size()));
    body.insert(body.end(), nameBytes.begin(), nameBytes.end());
    ByteWriter(body).writeU16BE(dataLength);
    PutBytes(body, data, dataLength);
    if (!FitsData(body.size())) return SAR_INDATALENERR;
    Bytes cmd = WithData(Header(kCla, 0x3A, 0x00, 0x00), body);
    uint32_t rc = Transmit_Apdu(cmd);
    if (rc == kMass2SwNotFound) return SAR_FILE_NOT_EXIST;
    // A wrong-length status is reported as a write error.
    if (rc == kMass2SwWrongLength) return SAR_WRITEFILEERR;
    return rc;
}

uint32_t CApduMgrMass2::CreateContainer(uint16_t app, const char* name, uint16_t* id) {
    if (!name || !id) return SAR_INVALIDPARAMERR;
    // The name goes without a terminator and must be 1 to 34 bytes; the answer is the new
    // container's 2-byte handle.
    size_t n = std::strlen(name);
    if (n == 0 || n > kMaxContainerName) return SAR_NAMELENERR;
    Bytes data;
    ByteWriter(data).writeU16BE(app);
    PutBytes(data, name, n);
    Bytes cmd = WithDataLe(Header(kCla, 0x40, 0x00, 0x00), data, 2);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    if (rc != SAR_OK) return rc;
    if (answer.size() < 2) return kBadAnswer;
    *id = LoadBE16(answer.data());
    return SAR_OK;
}

uint32_t CApduMgrMass2::OpenContainer(uint16_t app, const char* name, uint16_t* id) {
    if (!name || !*name || !id) return SAR_INVALIDPARAMERR;
    Bytes data;
    ByteWriter(data).writeU16BE(app);
    Bytes nameBytes = NameBytes(name);
    data.insert(data.end(), nameBytes.begin(), nameBytes.end());
    if (!FitsData(data.size())) return SAR_NAMELENERR;
    Bytes cmd = WithDataLe(Header(kCla, 0x42, 0x00, 0x00), data, 2);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    // The not-found mapping applies only on failure, so a missing container reports
    // kMass2ContainerNotExist.
    if (rc != SAR_OK) return Replace(rc, kMass2SwNotFound, kMass2ContainerNotExist);
    if (answer.size() < 2) return kBadAnswer;
    *id = LoadBE16(answer.data());
    return SAR_OK;
}

uint32_t CApduMgrMass2::CloseContainer(uint16_t app, uint16_t con) {
    Bytes cmd = WithData(Header(kCla, 0x44, 0x00, 0x00), AppCon(app, con));
    return Transmit_Apdu(cmd);
}

uint32_t CApduMgrMass2::EnumContainer(uint16_t app, char* list, unsigned int* length) {
    if (!length) return SAR_INVALIDPARAMERR;
    Bytes data;
    ByteWriter(data).writeU16BE(app);
    // Unlike EnumFile, app goes in the data, and no Le is given.
    Bytes cmd = WithData(Header(kCla, 0x46, 0x00, 0x00), data);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    if (rc != SAR_OK) return rc;
    return Mass2NameListOut(answer, list, length);
}

uint32_t CApduMgrMass2::DeleteContainer(uint16_t app, const char* name) {
    if (!name || !*name) return SAR_INVALIDPARAMERR;
    Bytes data;
    ByteWriter(data).writeU16BE(app);
    Bytes nameBytes = NameBytes(name);
    data.insert(data.end(), nameBytes.begin(), nameBytes.end());
    if (!FitsData(data.size())) return SAR_NAMELENERR;
    Bytes cmd = WithData(Header(kCla, 0x48, 0x00, 0x00), data);
    return Replace(Transmit_Apdu(cmd), kMass2SwNotFound, kMass2ContainerNotExist);
}

uint32_t CApduMgrMass2::GetContainerInfo(uint16_t app, const char* name, Struct_cosCONTAINERINFO_status* status) {
    if (!name || !*name || !status) return SAR_INVALIDPARAMERR;
    Bytes data;
    ByteWriter(data).writeU16BE(app);
    Bytes nameBytes = NameBytes(name);
    data.insert(data.end(), nameBytes.begin(), nameBytes.end());
    if (!FitsData(data.size())) return SAR_NAMELENERR;
    Bytes cmd = WithDataLe(Header(kCla, 0x4A, 0x00, 0x00), data, 11);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    if (rc != SAR_OK) return rc;
    if (answer.size() < sizeof(Struct_cosCONTAINERINFO_status)) return kBadAnswer;
    // The answer is read as 11 bytes: type, sign key word (4 bytes, big-endian), exchange key word
    // (4 bytes), sign certificate flag, exchange certificate flag.
    Struct_cosCONTAINERINFO_status s;
    s.containerType = answer[0];
    s.signKeyWord = LoadBE32(answer.data() + 1);
    s.exchKeyWord = LoadBE32(answer.data() + 5);
    s.signCertPresent = answer[9];
    s.exchCertPresent = answer[10];
    *status = s;
    return SAR_OK;
}

uint32_t CApduMgrMass2::ImportCertificate(uint16_t app, uint16_t con, int type, const unsigned char* certificate,
                                          unsigned int length) {
    if (!certificate) return SAR_INVALIDPARAMERR;
    Bytes data = AppCon(app, con);
    // Data: app, con, certificate kind, 4-byte length, certificate; the size is checked before the
    // certificate is appended.
    data.push_back(CertificateKind(type));
    ByteWriter(data).writeU32BE(length);
    if (!FitsData(data.size() + static_cast<size_t>(length))) return SAR_INDATALENERR;
    PutBytes(data, certificate, length);
    Bytes cmd = WithData(Header(kCla, 0x4C, 0x00, 0x00), data);
    return Transmit_Apdu(cmd);
}

uint32_t CApduMgrMass2::ExportCertificate(uint16_t app, uint16_t con, int type, Bytes& out) {
    Bytes cmd = WithDataLe(Header(kCla, 0x4E, CertificateKind(type), 0x00), AppCon(app, con), 0);
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    if (rc != SAR_OK) return rc;
    if (answer.size() < 4) return kBadAnswer;
    uint32_t l = LoadBE32(answer.data());
    // size is at least 4 here, so the subtraction cannot wrap. With 10 bytes, a length of 6 is
    // taken and 7 is rejected; bytes after the certificate are ignored.
    if (l > answer.size() - 4) return kBadAnswer;
    out.insert(out.end(), answer.begin() + 4, answer.begin() + 4 + static_cast<long>(l));
    return SAR_OK;
}
