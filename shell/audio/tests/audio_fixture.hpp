// Recorded tool outputs of the audio tests, read from ZD_AUDIO_FIXTURES.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace zd_audio::test {

inline std::string fixture(const std::string& name)
{
    const char* dir = std::getenv("ZD_AUDIO_FIXTURES");
    std::ifstream in(std::string(dir ? dir : ".") + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << "missing fixture " << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace zd_audio::test
