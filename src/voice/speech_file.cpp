#include "voice/speech_file.h"

#include <stdexcept>
#include <string>
#include <system_error>

namespace tovrin {

SpeechFileWriter::SpeechFileWriter(std::filesystem::path target) : m_target(std::move(target)) {
    // Beside the target, so that the final rename stays on one file system and is atomic.
    std::filesystem::path pattern = m_target;
    pattern += ".XXXXXX";
    m_file.setFileTemplate(QString::fromStdString(pattern.string()));
    if (!m_file.open()) {
        throw std::runtime_error("cannot write the speech file: " +
                                 m_file.errorString().toStdString());
    }
}

void SpeechFileWriter::append(const QByteArray& bytes) {
    if (m_file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write the speech file: " +
                                 m_file.errorString().toStdString());
    }
    m_size += bytes.size();
}

void SpeechFileWriter::commit() {
    if (!m_file.flush()) {
        throw std::runtime_error("cannot write the speech file: " +
                                 m_file.errorString().toStdString());
    }
    const std::filesystem::path written = m_file.fileName().toStdString();
    m_file.close();  // closed before renaming: some systems refuse to rename an open file
    std::error_code error;
    // rename() replaces a directory entry: a link at the target's name is replaced, not followed.
    std::filesystem::rename(written, m_target, error);
    if (error) {
        throw std::runtime_error("cannot put the speech file in place: " + error.message());
    }
    m_file.setAutoRemove(false);
}

}  // namespace tovrin
