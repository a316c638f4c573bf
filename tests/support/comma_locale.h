// Test support: switches the C numeric locale to one whose decimal point is a
// comma for the lifetime of the object, so tests can show that number texts
// do not follow the host's locale. A machine without such a locale gets one
// built with localedef in a temporary folder; active() is false when neither
// works. The destructor restores the "C" numeric locale and removes what it
// built.
#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kalmo_test {

class CommaNumericLocale {
public:
    CommaNumericLocale() {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE", "fr_FR"}) {
            if (std::setlocale(LC_NUMERIC, name) != nullptr) {
                active_ = true;
                return;
            }
        }
        char dir[] = "/tmp/kalmo_locale_XXXXXX";
        if (mkdtemp(dir) == nullptr) return;
        made_ = dir;
        std::string cmd = "localedef -i de_DE -f UTF-8 ";
        cmd += made_.string();
        cmd += "/de_DE.UTF-8 >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return;
        setenv("LOCPATH", dir, 1);
        active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }
    ~CommaNumericLocale() {
        std::setlocale(LC_NUMERIC, "C");
        if (!made_.empty()) {
            unsetenv("LOCPATH");
            std::error_code ignored;
            std::filesystem::remove_all(made_, ignored);
        }
    }
    CommaNumericLocale(const CommaNumericLocale&) = delete;
    CommaNumericLocale& operator=(const CommaNumericLocale&) = delete;

    bool active() const { return active_; }

private:
    bool active_ = false;
    std::filesystem::path made_;
};

}  // namespace kalmo_test
