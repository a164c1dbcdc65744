#pragma once

// Makes a process stand for a kernel older than Linux 5.8, which has no faccessat2 call: the C
// library then cannot ask how the process may access a file as it runs (its effective ids and
// capabilities). A system call filter makes faccessat2 fail with ENOSYS, as such a kernel
// answers; it stays with the process and the processes it starts, so a test sets it in a child
// of its own. Header-only.

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

namespace vantorell::testing {

/// Empty when this process now stands for a kernel without faccessat2, else why it could not.
inline std::string standForAKernelWithoutFaccessat2() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_faccessat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        return std::string("no system call filter can be set here: ") + std::strerror(errno);
    }
    if (::syscall(SYS_faccessat2, AT_FDCWD, "/", F_OK, 0) == 0 || errno != ENOSYS) {
        return "the system call filter does not stand for a kernel without faccessat2 here";
    }
    return "";
}

}  // namespace vantorell::testing
