/*
 * Turns the directory named by TOVRIN_TEST_CA_DIR into TLS settings for both ends of a test
 * connection. Servers load a certificate and key from it, while clients are given its ca.pem. A
 * missing variable or unreadable server file throws.
 */
#include "support/test_ca.h"

#include "common/tls.h"

#include <QFile>

#include <stdexcept>

namespace tovrin::test {

namespace {
QByteArray read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path.toStdString() +
                                 " (run the test_ca fixture: ctest sets TOVRIN_TEST_CA_DIR)");
    }
    return f.readAll();
}
}  // namespace

QString test_ca_dir() {
    const QByteArray dir = qgetenv("TOVRIN_TEST_CA_DIR");
    if (dir.isEmpty()) {
        throw std::runtime_error("TOVRIN_TEST_CA_DIR is not set");
    }
    return QString::fromLocal8Bit(dir);
}

QString test_ca_file() {
    return test_ca_dir() + QStringLiteral("/ca.pem");
}

QSslConfiguration server_tls(bool trusted) {
    // The two server identities differ only in file prefix; each has a .pem and a .key.
    const QString prefix =
        test_ca_dir() + (trusted ? QStringLiteral("/server") : QStringLiteral("/untrusted-server"));
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(read_all(prefix + QStringLiteral(".pem"))));
    // The key file must hold an elliptic-curve key, as the algorithm is fixed here.
    config.setPrivateKey(QSslKey(read_all(prefix + QStringLiteral(".key")), QSsl::Ec));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

QSslConfiguration client_tls() {
    return tls_configuration(test_ca_file());
}

HttpTrust client_trust() {
    return HttpTrust::system_and(test_ca_file());
}

}  // namespace tovrin::test
