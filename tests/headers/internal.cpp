// Must not compile with the libraries' public include path: the internals are not on it.
#include "sfsys/sfsys.h"
#include "sfsys/sfsysint.h"

int main() { return sfgetfile(1000) != nullptr; }
