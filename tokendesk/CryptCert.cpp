#include "tokendesk/CryptCert.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardItem>

#include "include/cryptapi.h"

Crypt_Cert::Crypt_Cert(const unsigned char* der, size_t length) : m_der(der, der + length) {}

QString Crypt_Cert::Info(int32_t infoNo) const {
    if (m_der.empty() || m_der.size() > static_cast<size_t>(INT32_MAX)) return QString();
    const auto certLength = static_cast<int32_t>(m_der.size());
    int32_t unused = 0;
    int32_t length = 0;
    // The field's size first, so that the text is read from a buffer that holds all of it and
    // never past what the call wrote.
    if (GetCertInfo(certLength, m_der.data(), infoNo, &unused, &length, nullptr) != 0 || length <= 0 ||
        length > certLength) {
        return QString();
    }
    std::vector<char> buffer(static_cast<size_t>(length), 0);
    int32_t written = length;
    GetCertInfo(certLength, m_der.data(), infoNo, &unused, &written, buffer.data());
    if (written < 0 || written > length) written = length;
    return QString::fromUtf8(buffer.data(), static_cast<int>(strnlen(buffer.data(), static_cast<size_t>(written))));
}

QString Crypt_Cert::GetSubjectName() const { return Info(CERT_INFO_SUBJECT_CN); }
QString Crypt_Cert::GetProviderName() const { return Info(CERT_INFO_ISSUER_CN); }
QString Crypt_Cert::GetNotBeforeTime() const { return Info(CERT_INFO_NOT_BEFORE); }
QString Crypt_Cert::GetNotAfterTime() const { return Info(CERT_INFO_NOT_AFTER); }

int Crypt_Cert::SaveCert(const QString& path) const { return SaveDerFile(path, m_der); }

void Crypt_Cert::DisplayCertTree(QStandardItem* parent) {
    auto* item = NewTreeItem(GetSubjectName(), this);
    parent->appendRow(item);
}

namespace {

bool AllDigits(const QString& text) {
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    return true;
}

}  // namespace

int SaveDerFile(const QString& path, const std::vector<unsigned char>& der) {
    const auto size = static_cast<qint64>(der.size());
    const char* bytes = reinterpret_cast<const char*>(der.data());
    const QFileInfo target(path);
    if (target.exists() && !target.isFile() && !target.isDir()) {
        // Nothing to replace: a file beside it would be renamed over the device itself.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
        const qint64 written = file.write(bytes, size);
        // A full device shows only when the buffered bytes are flushed.
        const bool flushed = file.flush();
        file.close();
        return (written == size && flushed && file.error() == QFileDevice::NoError) ? 0 : 1;
    }
    // Written beside the target and renamed over it by commit(); dropped unless committed. The
    // bytes are flushed and synced first: commit() would rename a file whose buffered bytes could
    // not be written, and a full disk may show only then.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    if (file.write(bytes, size) != size || !file.flush() || ::fsync(file.handle()) != 0) {
        file.cancelWriting();
        return 1;
    }
    return file.commit() ? 0 : 1;
}

QString FormatCertTime(const QString& text) {
    if ((text.size() != 12 && text.size() != 14) || !AllDigits(text)) return QStringLiteral("20");
    int year = 0;
    QString rest;
    if (text.size() == 12) {
        const int yy = text.leftRef(2).toInt();
        year = yy < 50 ? 2000 + yy : 1900 + yy;
        rest = text.mid(2);
    } else {
        year = text.leftRef(4).toInt();
        rest = text.mid(4);
    }
    const int month = rest.midRef(0, 2).toInt();
    const int day = rest.midRef(2, 2).toInt();
    const int hour = rest.midRef(4, 2).toInt();
    const int minute = rest.midRef(6, 2).toInt();
    const int second = rest.midRef(8, 2).toInt();
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
        return QStringLiteral("20");
    }
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
}

QString SafeCertFileName(const QString& subject) {
    QString name;
    for (QChar c : subject) {
        const bool unsafe = c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control ||
                            c.category() == QChar::Other_Format || c.category() == QChar::Separator_Line ||
                            c.category() == QChar::Separator_Paragraph;
        name.append(unsafe ? QLatin1Char('_') : c);
    }
    bool onlyDots = true;
    for (QChar c : name) {
        if (c != QLatin1Char('.')) onlyDots = false;
    }
    if (onlyDots) name = QStringLiteral("cert");
    // Cut at a character boundary so that the name and ".cer" stay within a file name's bytes.
    while (name.toUtf8().size() > 200) {
        name.chop(name.size() >= 2 && name.at(name.size() - 1).isLowSurrogate() ? 2 : 1);
    }
    return name;
}
