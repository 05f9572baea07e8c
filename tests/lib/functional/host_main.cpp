// The real host with the probe pages in place of the interface.
#include <cstdio>
#include <cstdlib>

#include "lib/app.hpp"

namespace zorvi {
std::span<const shell::Asset> functional_test_pages();
}

int main() {
    const int code =
        zorvi::run_app({.assets = zorvi::functional_test_pages(), .mock_capture_devices = true});
    std::fflush(nullptr);
    std::_Exit(code);
}
