#include "common/tls.h"

#include <QFile>
#include <QSslCertificate>

#include <stdexcept>

namespace tovrin {

QSslConfiguration tls_configuration(const QString& extra_ca_file) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (extra_ca_file.isEmpty()) {
        return config;
    }
    QFile file(extra_ca_file);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read the CA file " + extra_ca_file.toStdString() + ": " +
                                 file.errorString().toStdString());
    }
    const auto certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty()) {
        throw std::runtime_error("the CA file " + extra_ca_file.toStdString() +
                                 " holds no PEM certificate");
    }
    config.addCaCertificates(certificates);
    return config;
}

}  // namespace tovrin
