// The main of a benchmark that also prints a table of figures instead, when run with its flag.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>

inline int benchmarkortable(int argc, char** argv, const char* flag, void (*table)()) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0) {
            table();
            return 0;
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
