// A FreeBSD machine seen through the audio system hooks: "/dev/sndstat", the
// device nodes that exist, the sysctls recorded as "name: value" lines and
// recorded answers of other programs by their whole argument vector.
#pragma once

#include "shell/audio/system_hooks.hpp"
#include "shell/audio/tests/audio_fixture.hpp"
#include "shell/audio/text_lines.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace zd_audio::test {

// Defaults to status 0, so an answer given with only output counts as a success.
struct RecordedAnswer {
    int status = 0;
    std::string output;
};

class FakeFreeBSD {
public:
    // Each sysctl line is split at its first ": ". Lines without one are dropped, and a later line
    // for the same name replaces an earlier one. nodes is the complete set of paths that exist.
    FakeFreeBSD(std::string sndstat, const std::string& sysctl_fixture, std::set<std::string> nodes)
        : sndstat_(std::move(sndstat)), nodes_(std::move(nodes))
    {
        for (const std::string& line : split_lines(fixture(sysctl_fixture))) {
            const auto colon = line.find(": ");
            if (colon != std::string::npos)
                sysctls_[line.substr(0, colon)] = line.substr(colon + 2);
        }
    }

    // Programs without an answer are missing: status 127, no output.
    void answer(std::vector<std::string> argv, RecordedAnswer recorded) { answers_[std::move(argv)] = recorded; }

    // The hooks capture this, so the FakeFreeBSD must stay alive, and must not move, while any
    // scope has them installed.
    SystemHooks hooks()
    {
        return {
            [this](const std::vector<std::string>& argv, std::string& output, int& status) {
                // Every call is recorded, sysctl reads included, so tests can compare the whole
                // sequence of programs run.
                calls.push_back(argv);
                output.clear();
                // The call starts as a failure, so unmatched sysctl calls end with status 1 and no
                // output.
                status = 1;
                // Only "sysctl -n name" reads the recorded values. An unknown name answers as
                // sysctl would, with status 1 and an error text.
                if (argv.size() == 3 && argv[0] == "sysctl" && argv[1] == "-n") {
                    const auto found = sysctls_.find(argv[2]);
                    if (found == sysctls_.end()) {
                        output = "sysctl: unknown oid '" + argv[2] + "'\n";
                        return true;
                    }
                    output = found->second + "\n";
                    status = 0;
                    return true;
                }
                const auto found = answers_.find(argv);
                if (found != answers_.end()) {
                    output = found->second.output;
                    status = found->second.status;
                } else if (argv[0] != "sysctl") {
                    status = 127;
                }
                return true;
            },
            [this](const std::string& path) { return nodes_.count(path) > 0; },
            [this](const std::string& path) { return path == "/dev/sndstat" ? sndstat_ : ""; },
        };
    }

    // Every argv the hooks were asked to run, in call order.
    std::vector<std::vector<std::string>> calls;

private:
    std::string sndstat_;
    std::set<std::string> nodes_;
    std::map<std::string, std::string> sysctls_;
    std::map<std::vector<std::string>, RecordedAnswer> answers_;
};

}  // namespace zd_audio::test
