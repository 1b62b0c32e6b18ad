// FFTW keeps one planner per process, and planning or destroying a plan on two threads at once
// corrupts it (a render of several files at once crashed in it; Play and a whole-file job may set
// up at once too). FFTW's own lock is put in front of it once, before the first plan.
#pragma once

namespace field {

void safeplanning();

} // namespace field
