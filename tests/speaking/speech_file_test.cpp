// The speech file appears whole or not at all, and replaces whatever stands at its name.
#include "voice/speech_file.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace tovrin {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SpeechFile, AppearsOnlyWhenCompleteAndReplacesAPlantedLinkInsteadOfFollowingIt) {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    const fs::path victim = root / "precious.txt";
    std::ofstream(victim) << "keep me";
    fs::create_symlink(victim, root / "voice.mp3");

    SpeechFileWriter out(root / "voice.mp3");
    out.append("first ");
    out.append("second");
    EXPECT_TRUE(fs::is_symlink(root / "voice.mp3"));  // nothing visible before the end
    out.commit();

    EXPECT_FALSE(fs::is_symlink(root / "voice.mp3"));
    EXPECT_EQ(read(root / "voice.mp3"), "first second");
    EXPECT_EQ(read(victim), "keep me");
    EXPECT_EQ(names_in(root), (std::vector<std::string>{"precious.txt", "voice.mp3"}));
}

TEST(SpeechFile, AnUnfinishedFileLeavesNoTrace) {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    {
        SpeechFileWriter out(root / "voice.mp3");
        out.append("half a reply");
    }
    EXPECT_TRUE(names_in(root).empty());
}

TEST(SpeechFile, AFolderThatCannotBeWrittenFailsAtOnce) {
    QTemporaryDir dir;
    EXPECT_THROW(SpeechFileWriter(fs::path(dir.path().toStdString()) / "missing" / "voice.mp3"),
                 std::runtime_error);
}

}  // namespace
}  // namespace tovrin
