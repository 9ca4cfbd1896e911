// One QApplication for every test of the executable this file is linked into (widgets, fonts
// and pixmaps need it). Add it to a test's SOURCES as ${KAVLO_GUI_TEST_APP}: compiled once (testing/).
#include <gtest/gtest.h>
#include <QApplication>

namespace {

class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "kavlo-tests";
        static char* argv[] = {name, nullptr};
        m_app = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete m_app;
        m_app = nullptr;
    }

private:
    QApplication* m_app = nullptr;
};

[[maybe_unused]] ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

}  // namespace
