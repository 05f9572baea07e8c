/*
 * Reports the system family and architecture as fixed when the program is built, and the kernel
 * release as uname gives it at each call, empty if that fails.
 */
#include <sys/utsname.h>

#include "shell/os_info.hpp"

namespace zorvi::shell {

std::string_view os_name() {
    return "linux";
}

std::string_view machine_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

std::string os_version() {
    utsname name{};
    if (uname(&name) != 0) return "";
    return name.release;
}

}  // namespace zorvi::shell
