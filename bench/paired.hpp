// Ratios that hold despite a noisy machine: each rep times both sides one
// right after the other (in alternating order) on this thread's CPU clock,
// and the ratio of that rep is kept; the report is their median and
// quartiles, so one run says whether a goal holds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace bench {

inline double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double wall_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// On this thread's CPU clock, or (for work on several threads) the wall's.
inline double seconds_of(const std::function<void()>& work, bool wall = false) {
    const double start = wall ? wall_seconds() : thread_seconds();
    work();
    return (wall ? wall_seconds() : thread_seconds()) - start;
}

struct Quartiles {
    double q1;
    double median;
    double q3;
};

inline Quartiles quartiles(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
    };
    return {at(0.25), at(0.5), at(0.75)};
}

// The speed of `ours` as a share of `yardstick`'s on the same work:
// yardstick's time over ours, per rep.
inline Quartiles paired_speed_ratio(const std::function<void()>& ours, const std::function<void()>& yardstick,
                                    int reps, bool wall = false) {
    std::vector<double> ratios;
    for (int rep = 0; rep < reps; ++rep) {
        double ours_s = 0;
        double yard_s = 0;
        if (rep % 2 == 0) {
            ours_s = seconds_of(ours, wall);
            yard_s = seconds_of(yardstick, wall);
        } else {
            yard_s = seconds_of(yardstick, wall);
            ours_s = seconds_of(ours, wall);
        }
        ratios.push_back(yard_s / ours_s);
    }
    return quartiles(ratios);
}

inline std::string quartile_cell(const Quartiles& q) {
    char cell[64];
    std::snprintf(cell, sizeof cell, "%.3f [%.3f %.3f]", q.median, q.q1, q.q3);
    return cell;
}

} // namespace bench
