#pragma once
#include <cstdint>
#include <vector>

#include <QString>

#include "tokendesk/ObjTree.h"

// A certificate of a container: its DER bytes, the text fields the window shows (read through
// GetCertInfo) and saving to a file.
class Crypt_Cert : public IObjTree {
public:
    Crypt_Cert(const unsigned char* der, size_t length);

    const std::vector<unsigned char>& Der() const { return m_der; }

    QString GetSubjectName() const;   // subject common name
    QString GetProviderName() const;  // issuer common name
    // Validity start and end as the certificate holds them: twelve digits (UTCTime, two-digit
    // year first) or fourteen (GeneralizedTime), without the closing "Z".
    QString GetNotBeforeTime() const;
    QString GetNotAfterTime() const;

    // SaveDerFile(path, Der()).
    int SaveCert(const QString& path) const;

    // Appends this certificate's row (its subject) under `parent`.
    void DisplayCertTree(QStandardItem* parent);

private:
    QString Info(int32_t infoNo) const;

    std::vector<unsigned char> m_der;
};

// Writes exactly `der` to the file `path`: 0 when every byte reached it, 1 otherwise. The bytes go
// to a new file that replaces the one of that name only once all of them are written, so a failed
// save leaves no file, or the earlier one unchanged. A path that names no regular file (a device,
// a pipe) is written directly.
int SaveDerFile(const QString& path, const std::vector<unsigned char>& der);

// A validity time of GetNotBeforeTime/GetNotAfterTime as "yyyy-MM-dd hh:mm:ss"; a UTCTime year
// below 50 is 20yy, from 50 on 19yy. A text of neither form gives "20".
QString FormatCertTime(const QString& text);

// A file name (without folder and extension) made from a certificate subject: path separators
// and control characters become "_", names of only dots and an empty subject become "cert",
// and the name is cut to at most 200 bytes of UTF-8.
QString SafeCertFileName(const QString& subject);
