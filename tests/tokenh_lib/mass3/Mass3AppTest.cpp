// The application of a .PFX file used as a token, on files the openssl command makes: the PIN is
// checked against the file's MAC whether or not a container listens, one container named
// "Default", and nothing else offered.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/tokenh_lib/app/AppTestSupport.h"
#include "tokenh_lib/mass3/ApplicationMass3.h"
#include "tokenh_lib/mass3/ContainerMass3.h"

namespace {

using namespace apptest;

constexpr char kPfxPin[] = "pfx-pin-1234";

// A directory of PKCS#12 files made by the openssl command from one RSA key and certificate:
// with the two PBE schemes a token reads (triple DES, and 40-bit RC2 of the legacy provider),
// and with the command's own defaults (AES and a SHA-256 MAC).
class PfxFiles {
public:
    PfxFiles() {
        char dir[] = "/tmp/token_pfx_XXXXXX";
        if (!mkdtemp(dir)) return;
        m_dir = dir;
        const std::string key = m_dir + "/k.pem", cert = m_dir + "/c.pem";
        m_ok =
            Run("openssl req -x509 -newkey rsa:1024 -nodes -subj /CN=pfx -days 2 -keyout " + key + " -out " + cert) &&
            Run(Export("3des.pfx", "-keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1")) &&
            Run(Export("rc2.pfx", "-legacy -keypbe PBE-SHA1-RC2-40 -certpbe PBE-SHA1-RC2-40 -macalg sha1")) &&
            Run(Export("default.pfx", ""));
    }
    ~PfxFiles() {
        if (!m_dir.empty()) Run("rm -rf " + m_dir);
    }
    bool ok() const { return m_ok; }
    std::string Path(const char* file) const { return m_dir + "/" + file; }

private:
    std::string Export(const char* file, const std::string& options) const {
        return "openssl pkcs12 -export -inkey " + m_dir + "/k.pem -in " + m_dir + "/c.pem -out " + Path(file) +
               " -passout pass:" + kPfxPin + " " + options;
    }
    static bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    std::string m_dir;
    bool m_ok = false;
};

class Mass3Application : public ::testing::Test {
protected:
    static void SetUpTestSuite() { files = new PfxFiles(); }
    static void TearDownTestSuite() {
        delete files;
        files = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(files->ok()) << "the openssl command made no files"; }
    ~Mass3Application() override {
        if (app) app->Release();
        if (device) device->Release();
    }
    void OpenToken(const std::string& deviceName) {
        uint32_t rc = 1;
        device = CUKeyBase::getOrConnect(deviceName.c_str(), &rc);
        ASSERT_NE(device, nullptr);
        app = dynamic_cast<CApplicationMass3*>(CApplicationBase::OpenApplication(device, "Default", &rc));
        ASSERT_NE(app, nullptr);
    }
    uint32_t Verify(unsigned type, const char* pin) { return apptest::Verify(app, type, pin); }

    static PfxFiles* files;
    CUKeyBase* device = nullptr;
    CApplicationMass3* app = nullptr;
};
PfxFiles* Mass3Application::files = nullptr;

// Counts the PIN events a listener hears. A handle object, as the application's observers are; the
// test holds it (one reference, never released: it lives on the stack).
struct Listener : CBaseObject, IVerifyPIN, IClearSecureState {
    Listener() { AddRef(); }
    uint32_t VerifyPIN(unsigned, const char*, unsigned*) override {
        ++verified;
        return 0;
    }
    uint32_t ClearSecureState() override {
        ++cleared;
        return 0;
    }
    int verified = 0, cleared = 0;
};

TEST_F(Mass3Application, APinIsCheckedAgainstTheFileInBothSchemes) {
    // The device name as a path, and with the prefix the device's folder leaves out.
    for (std::string name : {files->Path("3des.pfx"), "PFX:" + files->Path("rc2.pfx")}) {
        OpenToken(name);
        Listener listener;
        app->AddNodifyVerifyPIN(&listener);
        app->AddNodifyClearSecureState(&listener);
        EXPECT_EQ(Verify(1, "wrong-pin"), SAR_PIN_INCORRECT) << name;
        EXPECT_EQ(listener.verified, 0) << "a wrong PIN reaches no container";
        EXPECT_FALSE(app->HasPin());
        EXPECT_EQ(Verify(0, kPfxPin), SAR_NOTSUPPORTYETERR) << "the file has the user's PIN only";
        EXPECT_EQ(Verify(1, kPfxPin), 0u) << name;
        EXPECT_EQ(listener.verified, 1);
        EXPECT_TRUE(app->HasPin());
        EXPECT_EQ(Locked(app, [&] { return app->PerformClearSecureState(); }), 0u);
        EXPECT_EQ(listener.cleared, 1);
        EXPECT_FALSE(app->HasPin());
        app->RemoveNotifyVerifyPIN(&listener);
        app->RemoveNotifyClearSecureState(&listener);
        app->Release();
        app = nullptr;
        device->Release();
        device = nullptr;
    }
}

TEST_F(Mass3Application, AMacThatCannotBeCheckedAcceptsNoPin) {
    OpenToken(files->Path("default.pfx"));
    EXPECT_EQ(Verify(1, kPfxPin), SAR_NOTSUPPORTYETERR);
    EXPECT_FALSE(app->HasPin());
}

TEST_F(Mass3Application, OneContainerListedAsDefaultAndHeldByTheApplication) {
    OpenToken(files->Path("3des.pfx"));
    char list[9];
    unsigned size = 0;
    EXPECT_EQ(app->PerformContainerEnum(nullptr, &size), 0u);
    EXPECT_EQ(size, 9u);
    size = 8;
    EXPECT_EQ(app->PerformContainerEnum(list, &size), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(app->PerformContainerEnum(list, &size), 0u);
    EXPECT_EQ(std::string(list, 9), std::string("Default\0\0", 9));

    uintptr_t first = 0, second = 0;
    ASSERT_EQ(OpenContainer(app, "Default", &first), 0u);
    ASSERT_EQ(OpenContainer(app, "DEFAULT", &second), 0u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(app->Observers().VerifyCount(), 1u) << "the container listens to PIN events";
    // With a container listening, a wrong PIN is still refused by the file.
    EXPECT_EQ(Verify(1, "wrong-pin"), SAR_PIN_INCORRECT);
    EXPECT_FALSE(app->HasPin());

    CBaseObject::CloseHandle(first);
    CBaseObject::CloseHandle(second);
    CObjectRef<CObjectContainerMass3> container = CObjectRef<CObjectContainerMass3>::FromHandle(first);
    ASSERT_TRUE(container) << "the application keeps it";

    // Closing the application while a caller holds the container leaves it to that caller.
    app->Release();
    app = nullptr;
    EXPECT_EQ(CObjectRef<CObjectContainerBase>::FromHandle(first).get(), container.get());
    EXPECT_EQ(container->GetApp(), nullptr);
    EXPECT_EQ(container.release()->Release(), 0);
}

TEST_F(Mass3Application, NothingElseIsOffered) {
    OpenToken(files->Path("3des.pfx"));
    unsigned n = 0, m = 0;
    char c = 0;
    Struct_FILEATTRIBUTE info{};
    unsigned char byte = 0;
    const uint32_t results[] = {
        app->PerformGetDeviceRight(),
        app->PerformContainerCreate("C1"),
        app->PerformContainerDelete("Default"),
        app->PerformChangePIN(1, kPfxPin, "new-pin-1", &n),
        app->PerformUnBlockPIN(kPfxPin, "new-pin-1", &n),
        app->PerformGetPINInfo(1, &n, &m, &c),
        app->PerformFileEnum(nullptr, &n),
        app->PerformFileCreate("f", 1, 0xFF, 0xFF),
        app->PerformFileDelete("f"),
        app->PerformFileGetInfo("f", &info),
        app->PerformFileRead("f", 0, 1, &byte, &n),
        app->PerformFileWrite("f", 0, &byte, 1),
    };
    for (uint32_t rc : results) EXPECT_EQ(rc, SAR_NOTSUPPORTYETERR);
    EXPECT_EQ(app->GetFolder(), files->Path("3des.pfx").substr(4) + "\\Default\\");
}

}  // namespace
