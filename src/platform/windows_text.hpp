// Readers of the text printed by the Windows system commands `netstat -ano -p TCP`
// and `tasklist /FO CSV /NH`. Pure functions, so a Windows build of the platform
// layer only has to run the commands and hand their output over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::platform {

// Process ids of the TCP rows in state LISTENING whose local address ends in
// ":<port>", sorted ascending, without duplicates.
std::vector<std::uint32_t> parse_netstat_listening(std::string_view output, std::uint16_t port);

// The image name of the first CSV row: the text between the first pair of double
// quotes of the first line that, trimmed, begins with a quote. No closing quote,
// or nothing between the quotes, gives no name.
std::optional<std::string> parse_tasklist_image(std::string_view output);

}  // namespace zorvi::platform
