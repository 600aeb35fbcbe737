// A scenario folder for the fake pkg: what each query prints and returns.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "pkg-updates/tests/test_support.hpp"

namespace zd_pkg::test {

class FakePkg {
public:
    FakePkg()
    {
        // Readable by an unprivileged checker too.
        ::chmod(dir_.path().c_str(), 0755);
        std::filesystem::copy_file(tests_dir() + "/fake-pkg", dir_ / "pkg");
        ::chmod((dir_ / "pkg").c_str(), 0755);
    }

    // `name`: upgrade, audit, rquery or listing.
    void answer(const std::string& name, const std::string& out, int rc = 0, const std::string& err = "")
    {
        write_file(dir_ / (name + ".out"), out);
        write_file(dir_ / (name + ".rc"), std::to_string(rc));
        write_file(dir_ / (name + ".err"), err);
    }
    void hang(const std::string& name) { write_file(dir_ / (name + ".hang"), ""); }
    void crash(const std::string& name) { write_file(dir_ / (name + ".crash"), ""); }

    std::string pkg() const { return dir_ / "pkg"; }
    const std::string& home() const { return dir_.path(); }
    std::string path(const std::string& name) const { return dir_ / name; }
    std::string calls() const { return read_file(dir_ / "calls"); }

private:
    TempDir dir_;
};

} // namespace zd_pkg::test
