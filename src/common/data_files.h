#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// Where the program's pictures are looked for, in this order: the working directory (a
// program run from its build folder, or a person's own pictures beside it), then the installed
// data folder, so that an install into any prefix runs from anywhere.
class DataFiles {
public:
    explicit DataFiles(QString installed_dir) : m_installed(std::move(installed_dir)) {}

    // The installed data folder beside the running executable: <prefix>/share/tovrinai for
    // <prefix>/bin/tovrinai. Needs a QCoreApplication.
    static DataFiles beside_executable();

    // `name` as it stands when the working directory holds it, else its path in the installed
    // folder when that holds it; std::nullopt when neither does. Reads only the file system's
    // directory entries.
    std::optional<QString> find(const QString& name) const;

    // The places looked in, for a message: "the working directory (/x) or /usr/share/tovrinai".
    QString places() const;

    const QString& installed_dir() const { return m_installed; }

private:
    QString m_installed;
};

}  // namespace tovrin
