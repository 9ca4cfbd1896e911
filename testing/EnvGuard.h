#pragma once
// Restores environment variables that a test changes; TzGuard also re-reads the time zone;
// NowGuard pins the clock's now and TickGuard its tick count for a scope.

#include <time.h>

#include "platform/Clock.h"

#include <QString>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavlo::testing {

class EnvGuard {
public:
    explicit EnvGuard(std::initializer_list<const char*> names) {
        for (const char* n : names) {
            const char* v = std::getenv(n);
            m_saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    ~EnvGuard() {
        for (auto& [n, v] : m_saved) v ? ::setenv(n.c_str(), v->c_str(), 1) : ::unsetenv(n.c_str());
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    static void set(const char* name, const QString& value) { ::setenv(name, value.toUtf8().constData(), 1); }
    static void set(const char* name, const std::optional<QString>& value) {
        value ? set(name, *value) : (void)::unsetenv(name);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

class TzGuard {
public:
    explicit TzGuard(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }

private:
    // Members go in reverse order: m_env puts TZ back, then the zone is read again.
    struct Reread {
        ~Reread() { ::tzset(); }
    } m_reread;
    EnvGuard m_env{"TZ"};
};

class NowGuard {
public:
    explicit NowGuard(TDateTime t) { clock::setNow(t); }
    ~NowGuard() { clock::setNow(std::nullopt); }
    NowGuard(const NowGuard&) = delete;
    NowGuard& operator=(const NowGuard&) = delete;
};

class TickGuard {
public:
    explicit TickGuard(std::uint32_t t) { clock::setTickCount(t); }
    ~TickGuard() { clock::setTickCount(std::nullopt); }
    TickGuard(const TickGuard&) = delete;
    TickGuard& operator=(const TickGuard&) = delete;
    void set(std::uint32_t t) { clock::setTickCount(t); }
};

}  // namespace kavlo::testing
