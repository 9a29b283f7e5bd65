#pragma once
// An environment variable changed for one test: its previous value, or its absence, comes back at
// the end of the scope (other tests of the same program read it too). Portable: the core tests use
// it on Linux and in their Windows build under Wine.
#include <cstdlib>
#include <string>

#include "common/Files.h"

namespace bvdtest {

class EnvGuard {
public:
    // Only remembers the variable; the test changes it with set() or unset().
    explicit EnvGuard(std::string name)
        : name_(std::move(name)), had_(std::getenv(name_.c_str()) != nullptr), old_(bvd::getEnv(name_)) {}
    EnvGuard(std::string name, const std::string& value) : EnvGuard(std::move(name)) { set(value); }
    ~EnvGuard() {
        if (had_) bvd::setEnv(name_, old_);
        else bvd::unsetEnv(name_);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    void set(const std::string& value) const { bvd::setEnv(name_, value); }
    void unset() const { bvd::unsetEnv(name_); }
    const std::string& previous() const { return old_; }

private:
    std::string name_;
    bool had_;
    std::string old_;
};

}  // namespace bvdtest
