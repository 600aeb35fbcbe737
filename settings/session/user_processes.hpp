#pragma once

// The running processes of one user with their arguments byte for byte, as
// the kernel keeps them: no locale, no escaping, no joining by spaces.
// /proc on Linux, the kernel's process table on FreeBSD.

#include <sys/types.h>

#include <string>
#include <vector>

namespace zd_settings {

struct UserProcess {
    pid_t pid = 0;
    std::vector<std::string> arguments;
};

// The processes whose real user is `uid`; one that ends meanwhile, or whose
// arguments cannot be read, is left out.
std::vector<UserProcess> processes_of_user(uid_t uid);

// The NUL-separated arguments of a process as one list (a last one without
// its NUL counts too).
std::vector<std::string> split_arguments(const std::string& bytes);

}  // namespace zd_settings
