#include "field/plans.h"

#include <fftw3.h>

namespace field {

void safeplanning() {
    // Once, whichever caller comes first (a function's static is made once).
    static const bool made = [] {
        fftw_make_planner_thread_safe();
        fftwf_make_planner_thread_safe();
        return true;
    }();
    (void)made;
}

} // namespace field
