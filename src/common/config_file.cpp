/*
 * Opens a settings file, checks its type, permissions, owner and size, reads it whole and has
 * parse_key_value_text() split it into lines. The checks use the open descriptor rather than the
 * path, so they concern the very file that is then read, even if the path is replaced meanwhile.
 * Refusals are thrown as SettingsError; a missing file that is not required gives std::nullopt.
 */
#include "common/config_file.h"

#include "common/descriptor.h"
#include "common/settings.h"
#include "common/user_dirs.h"

#include <QFile>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tovrin {

namespace {

// A settings file holds a few dozen short lines.
constexpr off_t k_max_size = 64 * 1024;

// The mask drops the file-type bits, leaving at most four octal digits: 0100664 becomes "0664".
std::string octal_mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

std::optional<ConfigFile> read_config_file(const QString& path, bool required,
                                           const std::string& source) {
    const std::string name = path.toStdString();
    // Only builds the error; each caller throws it.
    const auto fail = [&](const std::string& why) {
        return SettingsError((source.empty() ? std::string() : source + ": ") +
                             "cannot use the settings file " + name + ": " + why);
    };
    // Non-blocking, so that a FIFO put in the file's place cannot hold start-up.
    const Descriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT && !required) {
            return std::nullopt;
        }
        throw fail(std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        throw fail(std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        throw fail("not a regular file");
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw fail("group or others may write to it (mode " + octal_mode(st.st_mode) +
                   "); make it writable by you alone: chmod go-w " + name);
    }
    // A file owned by root is accepted too, so one installed for the whole system can be used.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        throw fail("it belongs to another user");
    }
    if (st.st_size > k_max_size) {
        throw fail("larger than " + std::to_string(k_max_size) + " bytes");
    }

    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw fail(std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
        // Checked again because the file may grow after fstat(). Exactly 65,536 bytes pass; one
        // more is refused.
        if (bytes.size() > static_cast<std::size_t>(k_max_size)) {
            throw fail("larger than " + std::to_string(k_max_size) + " bytes");
        }
    }

    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decode.hasError()) {
        throw fail("not UTF-8 text");
    }
    KeyValueText text = parse_key_value_text(bytes);
    if (text.problem) {
        // A bad line is reported as "file:number: problem", without the source prefix that fail()
        // adds.
        throw SettingsError(name + ':' + std::to_string(text.problem->number) + ": " +
                            text.problem->what);
    }
    // Read access for others is recorded, not refused as write access is: mode 0644 sets the flag,
    // 0600 does not.
    return ConfigFile{path, std::move(text.lines), (st.st_mode & (S_IRGRP | S_IROTH)) != 0};
}

QString default_config_path() {
    return config_home() + QStringLiteral("/TovrinAI/tovrinai.conf");
}

}  // namespace tovrin
