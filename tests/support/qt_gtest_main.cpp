// GoogleTest main for tests that need a QApplication (offscreen unless the environment says
// otherwise). Use EXPECT_*/ASSERT_* and wait_until() here, never QVERIFY/QTRY_*: those
// return silently inside a GoogleTest body.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
