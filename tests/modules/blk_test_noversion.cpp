// A test module that lacks the version export: the loader must refuse it.
#include "halblocks/framework.hpp"

HALBLOCKS_EXPORT void mexFunction(int, mxArray*[], int, const mxArray*[]) {}
