// What every benchmark prints before its figures: how it was built and how
// busy the machine was when it started, so that a figure can be weighed.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#ifndef QM571_BUILD_TYPE
#define QM571_BUILD_TYPE ""
#endif

inline const char* BenchSanitizers() {
#if defined(__SANITIZE_ADDRESS__)
    return ", address and UB sanitizers";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return ", address and UB sanitizers";
#else
    return "";
#endif
#else
    return "";
#endif
}

// One line: "<name>: RelWithDebInfo build; load average 0.52 0.61 0.70 on 2
// processors". Call it before measuring.
inline void PrintBenchContext(const char* name) {
    double load[3] = {-1, -1, -1};
    const bool haveLoad = ::getloadavg(load, 3) == 3;
    const char* type = std::strlen(QM571_BUILD_TYPE) > 0 ? QM571_BUILD_TYPE : "unnamed";
    if (haveLoad) {
        std::printf("%s: %s build%s; load average at start %.2f %.2f %.2f on %ld processors\n",
                    name, type, BenchSanitizers(), load[0], load[1], load[2],
                    ::sysconf(_SC_NPROCESSORS_ONLN));
    } else {
        std::printf("%s: %s build%s; load average unknown, %ld processors\n", name, type,
                    BenchSanitizers(), ::sysconf(_SC_NPROCESSORS_ONLN));
    }
    std::fflush(stdout);
}
