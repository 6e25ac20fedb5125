/* The module ABI header is plain C: this file, compiled as C, keeps it so. */
#include "halblocks/module_abi.h"

uint32_t halblocks_test_abi_major(const HalHost* host) {
    return host != NULL && host->api != NULL ? host->api->header.abiMajor : HALBLOCKS_MODULE_ABI_MAJOR;
}
