// The hello-and-authentication exchange through the Crypt exports, with a key: a client and a
// server context on a .PFX token whose certificate the test CA issued, the CA trusted and no time
// server asked. Each input runs one exchange, ClientHello, ServerHello, ClientAuth and ServerAuth,
// each side answering the message the other made, changed by the input: the first byte chooses
// the version (CRYPT_HELLO_V3 to CRYPT_HELLO_V1_RANDOM, or a flag value of the input's own), then
// for each of the three messages and the server's random an edit (a kind, a 2-byte offset and a
// 2-byte length with the bytes: nothing, written over, cut at the offset, or replaced). Any result
// is fine except a crash, an overrun, or a success whose output outgrows its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "include/cryptapi.h"
#include "run_folder.h"
#include "token_test_paths.h"
#include "util/Settings.h"

namespace {

constexpr char kPin[] = "fuzz-pin-1234";
using Bytes = std::vector<uint8_t>;

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Contexts {
    void* client = nullptr;
    void* server = nullptr;
};

// A client and a server context on a .PFX token with a certificate of the test CA, made once.
Contexts Open() {
    CSettings::Set("crypt.ca_cert", TOKEN_TEST_DATA_DIR "/crypt/ca_cert.der");
    CSettings::Set("crypt.time_server", "");
    const std::string d = fuzzrun::FilesFolder(), q = " >/dev/null 2>&1", ca = TOKEN_TEST_DATA_DIR "/crypt/";
    const std::string pfx = d + "/token.pfx";
    const std::string commands[] = {
        "openssl x509 -inform DER -in " + ca + "ca_cert.der -out " + d + "/ca.pem",
        "openssl req -newkey rsa:1024 -nodes -subj /CN=fuzz-handshake -keyout " + d + "/k.pem -out " + d + "/r.pem",
        "openssl x509 -req -in " + d + "/r.pem -CA " + d + "/ca.pem -CAkey " + ca + "ca_key.pem -set_serial 7" +
            " -days 30 -out " + d + "/c.pem",
        "openssl pkcs12 -export -inkey " + d + "/k.pem -in " + d + "/c.pem -out " + pfx + " -passout pass:" + kPin +
            " -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1 -noiter -nomaciter",
    };
    for (const std::string& command : commands)
        if (std::system((command + q).c_str()) != 0) std::abort();
    static Contexts contexts;
    for (void** h : {&contexts.client, &contexts.server})
        if (Crypt_OpenDevice(h, pfx.c_str(), "", 0, 0) != 0 || Crypt_Login(*h, kPin) != 0) std::abort();
    // At exit the contexts close, so that what remains is a leak.
    std::atexit([] {
        Crypt_CloseDevice(contexts.client);
        Crypt_CloseDevice(contexts.server);
    });
    return contexts;
}

// The input's change of one message.
void Edit(FuzzInput& in, Bytes& message) {
    const uint8_t kind = in.Byte();
    const size_t offset = static_cast<size_t>(in.Byte()) << 8 | in.Byte();
    const Bytes bytes = in.Field();
    switch (kind % 4) {
    case 0: break;
    case 1:
        for (size_t i = 0; i < bytes.size() && offset + i < message.size(); ++i) message[offset + i] = bytes[i];
        break;
    case 2:
        if (offset < message.size()) message.resize(offset);
        break;
    default: message = bytes; break;
    }
}

const uint8_t* Ptr(const Bytes& b) {
    static const uint8_t nothing = 0;
    return b.empty() ? &nothing : b.data();
}

// An output asked for its size first, then written; false when a call fails.
template <class Call>
bool Sized(Bytes& out, Call call) {
    uint32_t n = 0;
    if (call(nullptr, &n) != 0 || n > (1u << 20)) return false;
    out.assign(n, 0);
    const uint32_t room = n;
    if (call(out.data(), &n) != 0) return false;
    Check(n <= room);
    out.resize(n);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Contexts h = Open();
    FuzzInput in(data, size);
    const uint8_t version = in.Byte();
    const uint32_t flags = (version & 0x80) ? in.U32() : version % 4;

    Bytes hello, serverHello, random, clientAuth;
    if (!Sized(hello, [&](uint8_t* o, uint32_t* n) { return Crypt_ClientHello(h.client, flags, o, n); })) return 0;
    Edit(in, hello);

    uint32_t helloLen = 0, randomLen = 0;
    if (Crypt_ServerHello(h.server, Ptr(hello), static_cast<uint32_t>(hello.size()), nullptr, &helloLen, nullptr,
                          &randomLen) != 0 ||
        helloLen > (1u << 20) || randomLen > 64)
        return 0;
    serverHello.assign(helloLen, 0);
    random.assign(randomLen, 0);
    const uint32_t helloRoom = helloLen, randomRoom = randomLen;
    if (Crypt_ServerHello(h.server, Ptr(hello), static_cast<uint32_t>(hello.size()), serverHello.data(), &helloLen,
                          random.data(), &randomLen) != 0)
        return 0;
    Check(helloLen <= helloRoom && randomLen <= randomRoom);
    serverHello.resize(helloLen);
    random.resize(randomLen);
    Edit(in, serverHello);

    if (!Sized(clientAuth, [&](uint8_t* o, uint32_t* n) {
            return Crypt_ClientAuth(h.client, Ptr(serverHello), static_cast<uint32_t>(serverHello.size()), o, n);
        }))
        return 0;
    Edit(in, clientAuth);
    Edit(in, random);

    Bytes cert(4096), key(64);
    uint32_t certLen = static_cast<uint32_t>(cert.size()), keyLen = static_cast<uint32_t>(key.size());
    if (Crypt_ServerAuth(h.server, Ptr(clientAuth), static_cast<uint32_t>(clientAuth.size()), Ptr(random),
                         static_cast<uint32_t>(random.size()), cert.data(), &certLen, key.data(), &keyLen) == 0)
        Check(certLen <= cert.size() && keyLen <= key.size());
    return 0;
}
