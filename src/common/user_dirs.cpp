#include "common/user_dirs.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tovrin {

namespace {

QString xdg_home(const char* variable, const char* under_home) {
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
        return QDir::cleanPath(value);
    }
    return QDir::cleanPath(QDir::homePath() + u'/' + QLatin1String(under_home));
}

}  // namespace

QString config_home() {
    return xdg_home("XDG_CONFIG_HOME", ".config");
}

QString state_home() {
    return xdg_home("XDG_STATE_HOME", ".local/state");
}

QString program_state_dir() {
    return state_home() + QStringLiteral("/tovrinai");
}

void make_private_dir(const QString& path) {
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QString sofar;
    for (const QString& part : clean.split(u'/', Qt::SkipEmptyParts)) {
        sofar += u'/' + part;
        const QByteArray native = QFile::encodeName(sofar);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            throw std::runtime_error("cannot make the folder " + sofar.toStdString() + ": " +
                                     std::strerror(errno));
        }
    }
    struct stat st {};
    if (::stat(QFile::encodeName(clean).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw std::runtime_error("cannot make the folder " + clean.toStdString() +
                                 ": something else is in its place");
    }
}

}  // namespace tovrin
