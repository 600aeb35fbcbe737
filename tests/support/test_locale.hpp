// Locales for tests, compiled with localedef into a folder of the test's own,
// so no test depends on the locales installed on the machine. A test points
// LOCPATH at the folder to use them.
#pragma once

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"

#include <langinfo.h>
#include <locale.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace zd_test {

// Compiles `input` (a locale source file, or a locale of the system such as
// "de_DE") with the character map `charmap` into `folder`/`name`; whether
// the compiled locale is there.
inline bool compile_locale(const std::string& folder, const std::string& name,
                           const std::string& input, const std::string& charmap)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // -c: localedef warns about the categories a source leaves out, and
    // exits 1 for it.
    const std::string command = "localedef -c -f '" + charmap + "' -i '" + input + "' '" +
                                folder + "/" + name + "' >/dev/null 2>&1";
    (void)std::system(command.c_str());
    const bool empty = std::filesystem::is_empty(folder + "/" + name, ec);
    return !ec && !empty;
}

// The same from the text of a locale source, written beside the locale.
inline bool compile_locale_source(const std::string& folder, const std::string& name,
                                  const std::string& source, const std::string& charmap)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string source_path = folder + "/" + name + ".src";
    std::ofstream(source_path) << source;
    return compile_locale(folder, name, source_path, charmap);
}

// The name of the locale that build_comma_locale compiles.
inline const char* const comma_locale = "zd-comma";

// Compiles `comma_locale`, a UTF-8 locale whose numbers use "," as the
// decimal point and "." between thousands, into `folder`; whether it reads
// numbers so.
inline bool build_comma_locale(const std::string& folder)
{
    const bool built = compile_locale_source(folder, comma_locale,
                                             "LC_NUMERIC\n"
                                             "decimal_point \"<U002C>\"\n"
                                             "thousands_sep \"<U002E>\"\n"
                                             "grouping 3;3\n"
                                             "END LC_NUMERIC\n",
                                             "UTF-8");
    if (!built)
        return false;
    ScopedEnv locpath("LOCPATH", folder);
    locale_t comma = newlocale(LC_NUMERIC_MASK, comma_locale, static_cast<locale_t>(0));
    if (comma == static_cast<locale_t>(0))
        return false;
    const bool reads_comma = std::string(nl_langinfo_l(RADIXCHAR, comma)) == ",";
    freelocale(comma);
    return reads_comma;
}

// A folder of locales compiled once for the whole test program, removed when
// the program ends (by the process that made it, not by a forked child).
class CompiledLocales {
public:
    static CompiledLocales& instance()
    {
        static CompiledLocales locales;
        return locales;
    }

    const std::string& folder() const { return folder_; }

    // Whether `input` ("de_DE") with `charmap` is compiled as
    // "input.charmap" into the folder, compiling it the first time.
    bool ensure(const std::string& input, const std::string& charmap)
    {
        const std::string name = input + "." + charmap;
        const auto known = built_.find(name);
        if (known != built_.end())
            return known->second;
        const bool built = !folder_.empty() && compile_locale(folder_, name, input, charmap);
        built_[name] = built;
        return built;
    }

    CompiledLocales(const CompiledLocales&) = delete;
    CompiledLocales& operator=(const CompiledLocales&) = delete;

private:
    CompiledLocales() : owner_(::getpid())
    {
        std::string pattern = zd_test::temp_pattern("zd-test-locales");
        if (::mkdtemp(pattern.data()))
            folder_ = pattern;
    }
    ~CompiledLocales()
    {
        std::error_code ec;
        if (!folder_.empty() && ::getpid() == owner_)
            std::filesystem::remove_all(folder_, ec);
    }

    pid_t owner_;
    std::string folder_;
    std::map<std::string, bool> built_;
};

// The whole process in the locale `input`.`charmap` ("de_DE", "UTF-8"), as a
// program that takes its locale from the environment (setlocale(LC_ALL, ""))
// runs in it, for the scope; the locale before comes back after.
class ScopedProcessLocale {
public:
    ScopedProcessLocale(const std::string& input, const std::string& charmap)
        : previous_(::setlocale(LC_ALL, nullptr))
    {
        if (!CompiledLocales::instance().ensure(input, charmap))
            return;
        locpath_.emplace("LOCPATH", CompiledLocales::instance().folder());
        active_ = ::setlocale(LC_ALL, (input + "." + charmap).c_str()) != nullptr;
    }
    ~ScopedProcessLocale() { ::setlocale(LC_ALL, previous_.c_str()); }
    ScopedProcessLocale(const ScopedProcessLocale&) = delete;
    ScopedProcessLocale& operator=(const ScopedProcessLocale&) = delete;

    bool active() const { return active_; }

private:
    std::string previous_;
    std::optional<ScopedEnv> locpath_;
    bool active_ = false;
};

}  // namespace zd_test
