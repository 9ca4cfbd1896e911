#pragma once
// One of a program's forms or services: owned by the program object and reachable through its
// global pointer while it lives. Declared in the order they are created, they go in reverse, each
// global cleared before its object is destroyed.

#include <memory>
#include <utility>

namespace kavlo {

template <class T>
class ProgramPart {
public:
    ProgramPart() = default;
    ProgramPart(const ProgramPart&) = delete;
    ProgramPart& operator=(const ProgramPart&) = delete;
    ~ProgramPart() {
        if (m_global) *m_global = nullptr;
    }

    template <class... Args>
    T& create(T*& global, Args&&... args) {
        m_object = std::make_unique<T>(std::forward<Args>(args)...);
        m_global = &global;
        global = m_object.get();
        return *m_object;
    }

    T* get() const { return m_object.get(); }
    T* operator->() const { return m_object.get(); }
    T& operator*() const { return *m_object; }

private:
    T** m_global = nullptr;
    std::unique_ptr<T> m_object;
};

}  // namespace kavlo
