// Makes system calls fail as a failing disk makes them fail.
#pragma once

#if defined(__linux__) && defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <cerrno>

#include <cstddef>
#include <vector>

namespace zd_test {

// From now on every one of `calls` (system call numbers, SYS_unlink and the
// like) made by this process fails with `error`. It cannot be taken back, so
// only a child process of a test may call it. False where it cannot be done
// (no seccomp filters here).
inline bool fail_system_calls(const std::vector<long>& calls, int error)
{
#if defined(__linux__) && defined(__x86_64__)
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (const long call : calls) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K,
            SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
#else
    (void)calls;
    (void)error;
    return false;
#endif
}

// From now on every write of this process fails with ENOSPC, as on a full
// disk, but those to standard output and error and to `kept` (file
// descriptors opened before). It cannot be taken back, so only a child
// process of a test may call it. False where it cannot be done.
inline bool fail_writes_as_on_a_full_disk(const std::vector<int>& kept)
{
#if defined(__linux__) && defined(__x86_64__)
    const unsigned full = SECCOMP_RET_ERRNO | (static_cast<unsigned>(ENOSPC) & SECCOMP_RET_DATA);
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    std::vector<int> allowed = {0, 1, 2};
    allowed.insert(allowed.end(), kept.begin(), kept.end());
    // Calls whose first argument is the file written.
    for (const long call : {SYS_write, SYS_pwrite64, SYS_writev, SYS_pwritev, SYS_pwritev2,
             SYS_fallocate}) {
        const auto block = static_cast<unsigned char>(allowed.size() + 3);
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0,
            block));
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
        for (std::size_t i = 0; i < allowed.size(); ++i) {
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                static_cast<unsigned>(allowed[i]), static_cast<unsigned char>(allowed.size() - i),
                0));
        }
        program.push_back(BPF_STMT(BPF_RET | BPF_K, full));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    // Copies between files.
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (const long call : {SYS_copy_file_range, SYS_sendfile, SYS_splice}) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, full));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
#else
    (void)kept;
    return false;
#endif
}

}  // namespace zd_test
