#include "field/plans.h"

#include <fftw3.h>

#include <mutex>

namespace field {

void safeplanning() {
    static std::once_flag once;
    std::call_once(once, [] {
        fftw_make_planner_thread_safe();
        fftwf_make_planner_thread_safe();
    });
}

} // namespace field
