// Figures of the backend supervision with the development backend:
//   spawn -> ready   time from launch until the fingerprint handshake passes
//   health poll      host CPU time of one poll on a kept client
//   stop             time until nothing the host started is left running
//   300 MB files     the same launch and stop with a configuration and a PID
//                    file of 300 MB each in the backend's folder
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

    // A backend folder whose configuration and PID file are 300 MB of lines:
    // the host reads no more of them than a port and a pid need.
    const auto folder =
        std::filesystem::temp_directory_path() / ("zorvi-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "config");
    std::filesystem::create_directories(folder / "data");
    const std::string padding(1 << 20, '#');
    const auto write_huge = [&](const std::filesystem::path& file, const std::string& head) {
        std::ofstream out(file, std::ios::binary);
        out << head;
        for (int i = 0; i < 300; ++i) out << padding << '\n';
    };
    write_huge(folder / "config" / "config.yaml", "web:\n  port: 18300\n");
    Series huge_spawn, huge_stop;
    for (int run = 0; run < runs; ++run) {
        SidecarManager manager;
        manager.app_dir = folder;
        const auto t0 = steady_clock::now();
        if (auto spawned = manager.spawn(); !spawned) {
            std::fprintf(stderr, "spawn failed: %s\n", spawned.error().c_str());
            return 1;
        }
        huge_spawn.values.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
        if (auto ok = manager.wait_until_ready(seconds(60)); !ok) {
            std::fprintf(stderr, "not ready: %s\n", ok.error().c_str());
            return 1;
        }
        write_huge(folder / "data" / ".pid", std::to_string(manager.child->pid()) + "\n");
        const auto pid = manager.child->pid();
        const auto t1 = steady_clock::now();
        manager.stop();
        while (zorvi::platform::process_start_time(pid))
            std::this_thread::sleep_for(milliseconds(1));
        huge_stop.values.push_back(duration<double, std::milli>(steady_clock::now() - t1).count());
    }
    std::filesystem::remove_all(folder);
    huge_spawn.print("spawn, 300 MB config", "ms");
    huge_stop.print("stop, 300 MB PID file", "ms");
    return 0;
}
