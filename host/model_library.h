// A model library loaded into the host: the shared object and its three
// exports, resolved by name. Unloaded when the owner goes.
#pragma once

#include <memory>
#include <string>

#include "hybrid_exports.h"

namespace kalmo::host {

class ModelLibrary {
public:
    // Loads the library at `path`; throws std::runtime_error naming the path
    // and the loader's reason when it cannot be loaded or lacks an export.
    explicit ModelLibrary(const std::string& path);

    HybridReplayFunction replay() const { return replay_; }
    HybridEventCountFunction eventCount() const { return eventCount_; }
    HybridEventValueFunction eventValue() const { return eventValue_; }

private:
    struct Closer {
        void operator()(void* handle) const;
    };
    std::unique_ptr<void, Closer> handle_;
    HybridReplayFunction replay_ = nullptr;
    HybridEventCountFunction eventCount_ = nullptr;
    HybridEventValueFunction eventValue_ = nullptr;
};

// The file of a model library named on the command line: an argument holding
// a '/' or ending in ".so" is a file (relative to the working directory),
// anything else the name of a deliverable built into `libraryDir`. Throws
// std::runtime_error for a name that cannot be a deliverable's.
std::string modelLibraryPath(const std::string& argument, const std::string& libraryDir);

}  // namespace kalmo::host
