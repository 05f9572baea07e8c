// What the launcher hands to the host library: the program's first moments
// need GTK only, so they run before the web engine's libraries are loaded.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace zorvi {

struct Launch {
    // The single-instance lock's descriptor, held; -1 when the launcher did
    // not take it (the host then decides itself).
    int instance_lock = -1;
    // Windows of the table already made and shown, by label.
    std::map<std::string, GtkWidget*, std::less<>> frames;
    // Start-up milestones the launcher passed, with when.
    std::vector<std::pair<std::string, std::chrono::system_clock::time_point>> phases;
};

}  // namespace zorvi

// The host library's entry point (`launch` may be null). Does not return.
extern "C" [[noreturn]] void zorvi_host_main(const zorvi::Launch* launch);
