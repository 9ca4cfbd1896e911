/*
 * Checks the lookup of environment variables with their defaults, the path of the running program
 * and the joining of paths. The lookup tests change the real environment of the process, so each
 * holds an EnvGuard that saves the named variables first and restores them on leaving.
 * ALLUSERSPROFILE falls back to XDG_DATA_HOME and then to HOME with .local/share, while PUBLIC
 * gets no default.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/Environment.h"

namespace kavlo {
namespace {

// Sets the variables a case needs and puts the old values back afterwards.
class EnvGuard {
public:
    explicit EnvGuard(std::vector<const char*> names) : m_names(std::move(names)) {
        for (const char* n : m_names) {
            const char* v = std::getenv(n);
            // Copies the text, as the pointer from getenv may become invalid once setenv changes
            // the variable.
            m_old.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    ~EnvGuard() {
        for (std::size_t i = 0; i < m_names.size(); ++i) set(m_names[i], m_old[i]);
    }
    // No value removes the variable, while an empty string sets it to empty; the cases depend on
    // that difference. It saves nothing itself, so a name not given to the constructor stays
    // changed.
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    // Holds the pointers only, so the names must outlive the guard; the tests pass string
    // literals.
    std::vector<const char*> m_names;
    std::vector<std::optional<std::string>> m_old;
};

using Opt = std::optional<std::string>;

// In the Opt fields, {} means unset and "" means set but empty. An empty ALLUSERSPROFILE is
// returned as empty, but an empty XDG_DATA_HOME is skipped in favour of HOME.
struct EnvCase {
    const char* what;
    Opt publicVar, allUsers, xdgDataHome, home;
    Opt wantPublic, wantAllUsers;
};

TEST(Environment, PublicAndAllUsersProfile) {
    const std::vector<EnvCase> cases = {
        {"both unset: default from XDG_DATA_HOME", {}, {}, "/x/data", "/h", {}, "/x/data"},
        {"both unset: default from HOME", {}, {}, {}, "/home/u", {}, "/home/u/.local/share"},
        {"both unset, HOME with slash", {}, {}, {}, "/home/u/", {}, "/home/u/.local/share"},
        {"empty XDG_DATA_HOME counts as unset", {}, {}, "", "/home/u", {}, "/home/u/.local/share"},
        {"both unset, no HOME", {}, {}, {}, {}, {}, {}},
        {"both unset, empty HOME", {}, {}, "", "", {}, {}},
        {"ALLUSERSPROFILE set wins over the default", {}, "/srv/all", "/x/data", "/h", {}, "/srv/all"},
        {"ALLUSERSPROFILE set but empty stays empty", {}, "", "/x/data", "/h", {}, ""},
        {"PUBLIC set: read as it is", "/srv/pub", {}, {}, "/h", "/srv/pub", "/h/.local/share"},
        {"PUBLIC set but empty", "", "/srv/all", {}, "/h", "", "/srv/all"},
        {"PUBLIC never gets a default", {}, "/srv/all", "/x", "/h", {}, "/srv/all"},
        {"UTF-8 value", "/srv/\xC3\x84rger", {}, {}, {}, "/srv/\xC3\x84rger", {}},
    };
    for (const EnvCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Names all four variables the case sets, so none from the machine or the previous case
        // can affect the result.
        EnvGuard guard({"PUBLIC", "ALLUSERSPROFILE", "XDG_DATA_HOME", "HOME"});
        EnvGuard::set("PUBLIC", c.publicVar);
        EnvGuard::set("ALLUSERSPROFILE", c.allUsers);
        EnvGuard::set("XDG_DATA_HOME", c.xdgDataHome);
        EnvGuard::set("HOME", c.home);

        const auto pub = envValue("PUBLIC");
        ASSERT_EQ(pub.has_value(), c.wantPublic.has_value());
        if (pub) {
            EXPECT_EQ(*pub, QString::fromStdString(*c.wantPublic));
        }
        const auto all = envValue("ALLUSERSPROFILE");
        ASSERT_EQ(all.has_value(), c.wantAllUsers.has_value());
        if (all) {
            EXPECT_EQ(*all, QString::fromStdString(*c.wantAllUsers));
        }
        // The raw lookup never invents a value.
        EXPECT_EQ(rawEnvValue("ALLUSERSPROFILE").has_value(), c.allUsers.has_value());
    }
}

TEST(Environment, OtherVariablesHaveNoDefault) {
    EnvGuard guard({"KAVLO_TEST_UNSET_VARIABLE", "HOME"});
    ::unsetenv("KAVLO_TEST_UNSET_VARIABLE");
    ::setenv("HOME", "/home/u", 1);
    // HOME is set, so a base for a default is there, and still none may be made up.
    EXPECT_FALSE(envValue("KAVLO_TEST_UNSET_VARIABLE").has_value());
    ::setenv("KAVLO_TEST_UNSET_VARIABLE", "v", 1);
    EXPECT_EQ(envValue("KAVLO_TEST_UNSET_VARIABLE"), QStringLiteral("v"));
}

TEST(Environment, RunningExecutable) {
    const QString folder = programFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(folder.startsWith(QLatin1Char('/')));
    EXPECT_TRUE(folder.endsWith(QLatin1Char('/')));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(executableFileName(), QStringLiteral("platform_tests"));
    EXPECT_EQ(executableBaseName(), QStringLiteral("platform_tests"));
    EXPECT_EQ(executablePath(), folder + executableFileName());
    EXPECT_TRUE(QFileInfo(executablePath()).isExecutable());
}

TEST(Environment, JoinPath) {
    struct Case {
        const char *folder, *name, *want;
    };
    // An empty folder gives the bare name, since a slash in front would make it a path from the
    // root.
    const Case cases[] = {
        {"/a/b", "c.ini", "/a/b/c.ini"},
        {"/a/b/", "c.ini", "/a/b/c.ini"},
        {"/a/b/", "/c.ini", "/a/b/c.ini"},
        {"/a/b", "/c.ini", "/a/b/c.ini"},
        {"", "c.ini", "c.ini"},
        {"/", "c.ini", "/c.ini"},
        {"/a", "sub/c.ini", "/a/sub/c.ini"},
        {"/a/", "", "/a/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(joinPath(QString::fromUtf8(c.folder), QString::fromUtf8(c.name)), QString::fromUtf8(c.want))
            << c.folder << " + " << c.name;
    }
    EXPECT_EQ(withTrailingSlash(QStringLiteral("/a")), QStringLiteral("/a/"));
    EXPECT_EQ(withTrailingSlash(QStringLiteral("/a/")), QStringLiteral("/a/"));
    // An empty path must not turn into "/", the root folder.
    EXPECT_EQ(withTrailingSlash(QString()), QString());
}

}  // namespace
}  // namespace kavlo
