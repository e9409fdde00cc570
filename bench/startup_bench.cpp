// startup_bench: the time from starting the launcher to its window's first frame, over several runs of
// qel_launcher's main with a probe that reports the first frame (startup_probe.cpp).
// Usage: startup_bench [RUNS]; the platform is Qt's usual choice (run it under Xvfb for a real X server).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// One start of the probe; the milliseconds it printed, or a negative value when it printed none.
double one_start() {
    setenv("QEL_BENCH_START_NS", std::to_string(monotonic_ns()).c_str(), 1);
    FILE* probe = popen(QEL_STARTUP_PROBE_PATH, "r");
    if (!probe)
        return -1;
    double milliseconds = -1;
    if (std::fscanf(probe, "%lf", &milliseconds) != 1)
        milliseconds = -1;
    pclose(probe);
    return milliseconds;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const double milliseconds = one_start();
        if (milliseconds < 0) {
            std::fputs("the probe reported no first frame\n", stderr);
            return 1;
        }
        times.push_back(milliseconds);
    }
    if (times.empty())
        return 1;
    const double first = times.front();
    std::sort(times.begin(), times.end());
    std::printf("start to first frame, %d runs: median %.1f ms (min %.1f, max %.1f; first run %.1f)\n", runs,
                times[times.size() / 2], times.front(), times.back(), first);
    return 0;
}
