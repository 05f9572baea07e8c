// Figures of the backend supervision with the development backend:
//   spawn -> ready   time from launch until the fingerprint handshake passes
//   health poll      host CPU time of one poll on a kept client
//   stop             time until nothing the host started is left running
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "sidecar/manager.hpp"

using namespace std::chrono;
using zorvi::sidecar::SidecarManager;

namespace {

struct Series {
    std::vector<double> values;
    void print(const char* name, const char* unit) {
        std::sort(values.begin(), values.end());
        std::printf("%-22s min %9.2f  median %9.2f  max %9.2f %s  (n=%zu)\n", name, values.front(),
                    values[values.size() / 2], values.back(), unit, values.size());
    }
};

double thread_cpu_us() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // The host finds main.py in its working directory in development mode.
    std::filesystem::current_path(ZORVI_DEVBACKEND_DIR);
    unsetenv("ZORVI_BACKEND_PATH");

    Series ready, poll_cpu, stop;
    for (int run = 0; run < runs; ++run) {
        SidecarManager manager;
        const auto t0 = steady_clock::now();
        if (auto spawned = manager.spawn(); !spawned) {
            std::fprintf(stderr, "spawn failed: %s\n", spawned.error().c_str());
            return 1;
        }
        if (auto ok = manager.wait_until_ready(seconds(60)); !ok) {
            std::fprintf(stderr, "not ready: %s\n", ok.error().c_str());
            return 1;
        }
        ready.values.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());

        auto client = zorvi::sidecar::HttpClient::create(milliseconds(3000));
        constexpr int kPolls = 200;
        const double cpu0 = thread_cpu_us();
        for (int i = 0; i < kPolls; ++i) (void)manager.check_health(*client);
        poll_cpu.values.push_back((thread_cpu_us() - cpu0) / kPolls);

        const auto pid = manager.child->pid();
        const auto t1 = steady_clock::now();
        manager.stop();
        while (zorvi::platform::process_start_time(pid))
            std::this_thread::sleep_for(milliseconds(1));
        stop.values.push_back(duration<double, std::milli>(steady_clock::now() - t1).count());
    }
    ready.print("spawn -> ready", "ms");
    poll_cpu.print("health poll (host CPU)", "us");
    stop.print("stop", "ms");
    return 0;
}
