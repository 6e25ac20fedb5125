// What the `halsim run` tests share: model files in a temporary directory, the examples,
// and a simulation built from model text through the tests' module loader.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "halhost/model.hpp"
#include "halhost/simulation.hpp"
#include "host_fixture.hpp"

namespace halblocks_test {

// A fresh directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/halsim_runXXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }
    size_t entries() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path_)) ++n;
        return n;
    }

private:
    std::string path_;
};

// Whether `text` holds a run's timing line ("12.3 us per step"); a block's summary may say
// "one message per step" and is not one.
inline bool hasTimingLine(const std::string& text) {
    static const std::regex timing("[0-9] (ns|us|ms) per step");
    return std::regex_search(text, timing);
}

inline std::string slurpFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string example(const std::string& name) { return std::string(HALBLOCKS_SOURCE_DIR) + "/examples/" + name; }

// Lets halsim find the test-only modules too (the child process inherits the environment).
inline void useTestModules() {
    static const bool done = [] {
        const char* old = std::getenv("HALBLOCKS_MODULE_PATH");
        std::string path = old != nullptr && *old != '\0' ? std::string(old) + ":" : std::string();
        setenv("HALBLOCKS_MODULE_PATH", (path + HALBLOCKS_TEST_MODULE_DIR).c_str(), 1);
        return true;
    }();
    (void)done;
}

// A model and its simulation, built through the tests' loader (test modules included).
struct Built {
    std::unique_ptr<halhost::Model> model;  // the simulation refers to it
    std::unique_ptr<halhost::Simulation> sim;
};

inline Built build(const std::string& text, halhost::SimulationOptions options = {}) {
    Built b;
    b.model = std::make_unique<halhost::Model>(halhost::parseModel(text, "model.yaml"));
    b.sim = std::make_unique<halhost::Simulation>(*b.model, loader(), shippedBuses(), std::move(options));
    return b;
}

}  // namespace halblocks_test
