// A test module built against another host release: the loader must refuse it.
#include "halblocks/framework.hpp"

HALBLOCKS_EXPORT void mexFunction(int, mxArray*[], int, const mxArray*[]) {}
HALBLOCKS_EXPORT void mexfilerequiredapiversion(uint32_t* hostRelease, uint32_t* arrayApiVersion) {
    *hostRelease = 0x0002017A;
    *arrayApiVersion = 0x07000000;
}
