#pragma once

#include <QByteArray>
#include <QTemporaryFile>

#include <filesystem>

namespace tovrin {

// The most speech one reply may have. A reply of 200 tokens is about a minute of speech, well
// under a megabyte at the bit rate the voice is asked for; far more is no reply of ours, and
// is refused before it fills the disk or, when played, the memory.
inline constexpr qint64 k_max_speech_bytes = 16 << 20;

// Writes the speech file so that nobody ever sees half of it: the audio goes into a fresh
// private file beside it, which replaces the speech file only when complete. Whatever stands
// at the speech file's name (an older reply, a symbolic link) is replaced, never written
// through. Without commit(), the partial file is removed.
class SpeechFileWriter {
public:
    // Creates the private file. Throws std::runtime_error when the folder is not writable.
    explicit SpeechFileWriter(std::filesystem::path target);
    SpeechFileWriter(const SpeechFileWriter&) = delete;
    SpeechFileWriter& operator=(const SpeechFileWriter&) = delete;

    // Appends MP3 bytes. Throws std::runtime_error when they cannot be written.
    void append(const QByteArray& bytes);
    qint64 size() const { return m_size; }

    // Puts the complete file in place of the target. Throws std::runtime_error on failure, and
    // the target is then untouched.
    void commit();

private:
    std::filesystem::path m_target;
    QTemporaryFile m_file;
    qint64 m_size = 0;
};

}  // namespace tovrin
