/*
 * Finds the program's picture files by probing the working directory first and an installed data
 * folder second.
 */
#include "common/data_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifndef TOVRIN_DATA_FROM_BIN
#define TOVRIN_DATA_FROM_BIN "../share/tovrinai"
#endif

namespace tovrin {

DataFiles DataFiles::beside_executable() {
    return DataFiles(QDir::cleanPath(QCoreApplication::applicationDirPath() + u'/' +
                                     QLatin1String(TOVRIN_DATA_FROM_BIN)));
}

// A relative name is resolved by QFileInfo against the working directory.
std::optional<QString> DataFiles::find(const QString& name) const {
    if (QFileInfo(name).isFile()) {
        return name;
    }
    const QString installed = QDir(m_installed).filePath(name);
    // QDir treats an empty path as the current directory, so the emptiness check keeps the first
    // place from being probed twice.
    if (!m_installed.isEmpty() && QFileInfo(installed).isFile()) {
        return installed;
    }
    return std::nullopt;
}

QString DataFiles::places() const {
    return QStringLiteral("the working directory (%1) or %2")
        .arg(QDir::currentPath(),
             m_installed.isEmpty() ? QStringLiteral("nowhere else") : m_installed);
}

}  // namespace tovrin
