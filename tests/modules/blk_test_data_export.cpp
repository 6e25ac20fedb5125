// A test module whose version export is data, not a function: the host must refuse it before
// it calls the export (calling data would crash the host).
#include "halblocks/framework.hpp"

HALBLOCKS_EXPORT void mexFunction(int, mxArray*[], int, const mxArray*[]) {}
HALBLOCKS_EXPORT uint32_t mexfilerequiredapiversion[2];
uint32_t mexfilerequiredapiversion[2] = {halblocks::abi::kHostRelease, halblocks::abi::kArrayApiVersion};
