#pragma once

// Whole-file reads and writes for the wallpaper tests.

#include <fstream>
#include <iterator>
#include <string>

namespace wallpaper_test
{
// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's bytes; its folder must exist.
inline void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}
} // namespace wallpaper_test
