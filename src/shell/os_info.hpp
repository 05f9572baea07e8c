// What the shell reports about the operating system.
#pragma once

#include <string>
#include <string_view>

namespace zorvi::shell {

// The OS family as the interface names it ("linux", "windows", "macos").
std::string_view os_name();
// The processor architecture the host was built for, in the usual short
// names ("x86_64", "aarch64", "x86", "arm").
std::string_view machine_arch();
// The kernel release ("" when unknown).
std::string os_version();

}  // namespace zorvi::shell
