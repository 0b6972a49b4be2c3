// Saving the selected certificate, and the certificate's text fields.
#include <signal.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "DeskFixture.h"
#include "tokendesk/CryptCert.h"
#include "tokendesk/DeviceControl.h"
#include "tokendesk/MainWindow.h"
#include "ui_MainWindow.h"

namespace {

using SaveCertTest = DeskTest;

// The asker passed to desk::SetSaveFileAsker takes the place of the save box, so the click writes
// to the path it returns without showing any dialog. This test checks the caption, filter and
// proposed path handed to it. It checks that the file holds the encryption certificate's bytes. It
// also checks that exactly one information box, parented to the window, reports the save.
TEST_F(SaveCertTest, SavesTheSelectedCertificateWhereTheUserChooses) {
    AddStandardKeys();
    MainWindow& w = OpenWindow();
    // The row path goes key, application, container, certificate, so index 1 at the last level
    // picks the container's second certificate.
    Press(Row({0, 0, 0, 1}));  // the encryption certificate of CON1
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("enc.cer");
    QString proposed, caption, filter;
    // Each argument is stored for the checks after the click, and the parent must be the window
    // itself.
    desk::SetSaveFileAsker([&](QWidget* parent, const QString& c, const QString& p, const QString& f) {
        EXPECT_EQ(parent, window.get());
        caption = c;
        proposed = p;
        filter = f;
        return path;
    });

    w.Form()->pushButton_3->click();

    EXPECT_EQ(caption, QString("Save As"));
    EXPECT_EQ(filter, QString("CER Files (*.cer)"));
    // The proposed name is built from the subject plus an "-enc" suffix for this certificate,
    // placed in the home folder.
    EXPECT_EQ(proposed, QDir::homePath() + "/张三-enc.cer");
    EXPECT_EQ(ReadFile(path), encCert);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, desk::BoxKind::Information);
    EXPECT_EQ(boxes[0].parent, window.get());
    EXPECT_EQ(boxes[0].title, QString("保存证书"));
    EXPECT_EQ(boxes[0].text, QString("保存成功"));
}

// A subject made of dots, slashes and a newline must not turn into a path that leaves the proposed
// folder.
TEST_F(SaveCertTest, ProposedNameIsMadeSafeFromTheSubject) {
    deskfake::Key key = deskfake::MakeKey("/dev/sg1", "KEY");
    // One application with one container whose only certificate carries the hostile subject.
    key.apps.push_back({"APP", false, {{"C", false, MakeTestCert("../../etc/x\n", "CA"), {}, {}}}, "12345678", 6});
    fake.AddKey(key);
    MainWindow& w = OpenWindow();
    Press(Row({0, 0, 0, 0}));
    QString proposed;
    desk::SetSaveFileAsker([&](QWidget*, const QString&, const QString& p, const QString&) {
        proposed = p;
        // An empty path is taken as the user cancelling, so no file is written and no box follows.
        return QString();
    });
    w.Form()->pushButton_3->click();
    // Each slash and the newline became an underscore, so "../../etc/x\n" turns into
    // ".._.._etc_x_" and stays a single name inside the home folder.
    EXPECT_EQ(proposed, QDir::homePath() + "/.._.._etc_x_.cer");
    EXPECT_TRUE(boxes.empty());  // cancelled: no message
}

// Path separators and control or layout characters each become one underscore. In the third case,
// 0x01, 0x7F, U+2028 and U+202E each become "_", which gives "x_y___". Names that are only dots,
// or empty, fall back to "cert". A name that merely starts with dots is kept as it is.
TEST_F(SaveCertTest, SafeFileNames) {
    struct Case {
        QString subject, name;
    };
    const Case cases[] = {
        {"张三", "张三"},
        {"a/b\\c", "a_b_c"},
        {QString("x") + QChar(0x01) + "y" + QChar(0x7F) + QChar(0x2028) + QChar(0x202E), "x_y___"},
        {"..", "cert"},
        {".", "cert"},
        {"", "cert"},
        {"...a", "...a"},
    };
    for (const Case& c : cases) EXPECT_EQ(SafeCertFileName(c.subject), c.name) << c.subject.toStdString();

    // Each U+5F20 is three bytes of UTF-8, so 300 of them come to 900 bytes.
    const QString longSubject(300, QChar(0x5F20));  // 900 bytes of UTF-8
    const QString name = SafeCertFileName(longSubject);
    // The cap is 200 bytes and the cut falls on whole characters: 66 × 3 = 198 fits, while 67 × 3
    // = 201 would not.
    EXPECT_LE(name.toUtf8().size(), 200);
    EXPECT_EQ(name, QString(66, QChar(0x5F20)));
}

TEST_F(SaveCertTest, FailedWritesAreReported) {
    AddStandardKeys();
    MainWindow& w = OpenWindow();
    Press(Row({0, 0, 0, 0}));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A folder that does not exist, and a device that takes no byte (the disk is full).
    for (const QString& path : {dir.filePath("missing/x.cer"), QString("/dev/full")}) {
        // Cleared for each path so that the single expected box belongs to this click alone.
        boxes.clear();
        desk::SetSaveFileAsker([&](QWidget*, const QString&, const QString&, const QString&) { return path; });
        w.Form()->pushButton_3->click();
        ASSERT_EQ(boxes.size(), 1u) << path.toStdString();
        EXPECT_EQ(boxes[0].text, QString("保存失败")) << path.toStdString();
    }
}

TEST_F(SaveCertTest, ButtonAsksForACertificateFirst) {
    AddStandardKeys();
    MainWindow& w = OpenWindow();
    // Row {0, 0, 0} is a container, not a certificate, so the save button has nothing to write.
    Press(Row({0, 0, 0}));
    w.Form()->pushButton_3->click();
    ASSERT_EQ(boxes.size(), 1u);
    // This refusal uses the About kind of box, unlike the information box shown for a finished
    // save.
    EXPECT_EQ(boxes[0].kind, desk::BoxKind::About);
    EXPECT_EQ(boxes[0].parent, window.get());
    EXPECT_EQ(boxes[0].text, QString("请选择一个证书"));
}

// A write cut short (here by the file size limit, as by a full disk) keeps the earlier file of that
// name whole and leaves no file under a new name.
TEST_F(SaveCertTest, AFailedSaveLeavesTheEarlierFileOrNone) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<unsigned char> der = MakeTestCert("张三", "Test CA");
    const Crypt_Cert cert(der.data(), der.size());
    const QString earlier = dir.filePath("earlier.cer");
    const QByteArray earlierBytes("the earlier certificate file");
    {
        QFile file(earlier);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(earlierBytes), earlierBytes.size());
    }
    // Owner read-write plus group read gives a mode that a replacing save can be checked against
    // at the end.
    ASSERT_TRUE(QFile::setPermissions(earlier, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));

    // RLIMIT_FSIZE caps how large a file this process may write. A write past the cap raises
    // SIGXFSZ, which is ignored here so that the write fails with an error instead of ending the
    // test process.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Holds the limits as they were, so they can be put back once both saves have run.
    const rlimit unlimited = limit;
    limit.rlim_cur = 16;  // fewer bytes than the certificate has
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    // SaveCert returns 0 on success and 1 on failure. Both calls run under the 16-byte cap, so
    // both must fail.
    const int overEarlier = cert.SaveCert(earlier);
    const int underNewName = cert.SaveCert(dir.filePath("new.cer"));
    setrlimit(RLIMIT_FSIZE, &unlimited);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(overEarlier, 1);
    EXPECT_EQ(underNewName, 1);
    const std::vector<unsigned char> kept(earlierBytes.begin(), earlierBytes.end());
    EXPECT_EQ(ReadFile(earlier), kept);
    // The listing includes hidden and system entries, so any partial or temporary file left by
    // either failed save would appear here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"earlier.cer"});

    // Saved in full: the file replaced keeps its permissions, and a link to it stays a link.
    const QString link = dir.filePath("link.cer");
    // The save goes through a symbolic link to the earlier file; the limit is back to normal, so
    // this one must succeed.
    ASSERT_TRUE(QFile::link(earlier, link));
    ASSERT_EQ(cert.SaveCert(link), 0);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // The bytes land in the link's target, so the link itself is not replaced by a plain file.
    EXPECT_EQ(ReadFile(earlier), der);
    // Only the nine mode bits are compared. The masking leaves out the flags that
    // QFile::permissions reports for the current user.
    const QFile::Permissions modeBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                                        QFile::ExeOther;
    EXPECT_EQ(QFile::permissions(earlier) & modeBits, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
}

TEST(CryptCertTest, TextFieldsAreReadWhole) {
    // A subject longer than any fixed buffer, and one in Chinese.
    const std::string longCn(3000, 'A');
    // The validity times mix a two-digit-year form with a four-digit-year form, each ending in Z.
    const auto der = MakeTestCert(longCn, "证书颁发机构", "491231235959Z", "20600101000000Z");
    Crypt_Cert cert(der.data(), der.size());
    EXPECT_EQ(cert.GetSubjectName(), QString::fromStdString(longCn));
    EXPECT_EQ(cert.GetProviderName(), QString("证书颁发机构"));
    // The getters return the time digits as stored, with the trailing Z dropped.
    EXPECT_EQ(cert.GetNotBeforeTime(), QString("491231235959"));
    EXPECT_EQ(cert.GetNotAfterTime(), QString("20600101000000"));

    // A few bytes that do not form a certificate; reading the subject from them gives an empty
    // string instead of failing.
    const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    Crypt_Cert broken(garbage, sizeof garbage);
    EXPECT_TRUE(broken.GetSubjectName().isEmpty());
}

}  // namespace
