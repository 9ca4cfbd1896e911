// One QCoreApplication for every test of the executable this file is linked into (timers and
// queued calls need it). Add it to a test's SOURCES as ${KAVLO_CORE_TEST_APP}: compiled once (testing/).
#include <gtest/gtest.h>
#include <QCoreApplication>

namespace {

class QtCoreAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "kavlo-tests";
        static char* argv[] = {name, nullptr};
        m_app = new QCoreApplication(argc, argv);
    }
    void TearDown() override {
        delete m_app;
        m_app = nullptr;
    }

private:
    QCoreApplication* m_app = nullptr;
};

[[maybe_unused]] ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new QtCoreAppEnvironment);

}  // namespace
