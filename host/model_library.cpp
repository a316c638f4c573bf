/*
 * Loads a shared object, resolves its three exports by name and maps a command-line argument to a
 * library file. handle_ is set before resolution, so when resolve throws inside the constructor,
 * the already-built unique_ptr member is destroyed and its Closer unloads the library.
 */
#include "model_library.h"

#include <dlfcn.h>

#include <algorithm>
#include <stdexcept>

namespace kalmo::host {
namespace {

std::string loaderError() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown reason";
}

template <class Function>
Function resolve(void* handle, const char* name, const std::string& path) {
    // Clearing the error first makes loaderError report this lookup rather than an earlier one.
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        throw std::runtime_error("model library " + path + " does not export " + name + ": " + loaderError());
    }
    return reinterpret_cast<Function>(symbol);
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

void ModelLibrary::Closer::operator()(void* handle) const { dlclose(handle); }

ModelLibrary::ModelLibrary(const std::string& path) {
    // RTLD_NOW binds every symbol at load, so unresolved dependencies fail here rather than on
    // first call; RTLD_LOCAL keeps the model's symbols from resolving other libraries.
    handle_.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!handle_) throw std::runtime_error("cannot load model library " + path + ": " + loaderError());
    replay_ = resolve<HybridReplayFunction>(handle_.get(), "hybrid_replay", path);
    eventCount_ = resolve<HybridEventCountFunction>(handle_.get(), "hybrid_event_count", path);
    eventValue_ = resolve<HybridEventValueFunction>(handle_.get(), "hybrid_event_value", path);
}

std::string modelLibraryPath(const std::string& argument, const std::string& libraryDir) {
    if (argument.find('/') != std::string::npos) return argument;
    // Without a '/' the loader would search the system's library path.
    if (endsWith(argument, ".so")) return "./" + argument;
    // A name such as "model_2" becomes libraryDir/model_2.so, while "my-model" or an empty
    // argument throws.
    const bool plainName = !argument.empty() && std::all_of(argument.begin(), argument.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (!plainName) throw std::runtime_error("not a model library file or deliverable name: '" + argument + "'");
    return libraryDir + "/" + argument + ".so";
}

}  // namespace kalmo::host
