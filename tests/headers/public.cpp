// Compiles with nothing but the libraries' public include path.
#include "sfsys/sfsys.h"
#include "snd/snd.h"

int main() { return sndopenfile("x.wav", 1, 0) < 0 && sfstartup("x") == 0; }
