// A test module whose bind call hands out a callback table the host must refuse before it
// follows any of it.  HALBLOCKS_TEST_BOGUS_TABLE, read at each bind, picks the fault:
//   unmapped      an address where nothing is mapped
//   misaligned    the table's address plus one
//   past_end      a header that is readable, entries that run into a page that is not
//   bad_name      the block name at an address where nothing is mapped
//   bad_callback  mdlOutputs pointing at data, not code
//   bad_texts     the reference texts at an address where nothing is mapped
//   null_outputs  no mdlOutputs
//   raw_texts     reference texts with newlines, escape sequences and bytes that are no UTF-8
// Anything else: a sound table (the block does nothing).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

void nothing(HostEngine&) {}

abi::CallbackTable soundTable() {
    abi::CallbackTable t;
    t.blockName = "blk_test_bogus_table";
    t.initializeSizes = nothing;
    t.initializeSampleTimes = nothing;
    t.outputs = nothing;
    return t;
}

abi::CallbackTable handedOut;

// What a careless block might carry: each would break a line, a table or JSON if shown as it is.
abi::BlockTexts rawTexts() {
    abi::BlockTexts t;
    t.summary = "two\nlines, \x1b[31mred\x1b[0m and \xff\xfe";
    t.parameter = "a\ttab | and a pipe";
    t.simulation = "ends\r\nhere";
    t.example = "b: {block: blk_test_bogus_table}\n```\n</pre>";
    return t;
}
const abi::BlockTexts kRawTexts = rawTexts();
constexpr uint64_t kNothingMapped = 0x1000;  // below the lowest address Linux maps

// The table at the end of a readable page followed by an unreadable one: its header reads,
// the entries its size claims do not.
uint64_t tableAtPageEnd() {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    static void* pages = nullptr;
    if (pages == nullptr) {
        pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) return 0;
        mprotect(static_cast<char*>(pages) + page, page, PROT_NONE);
    }
    const abi::CallbackTable sound = soundTable();
    char* at = static_cast<char*>(pages) + page - sizeof(HalAbiHeader);
    std::memcpy(at, &sound, sizeof(HalAbiHeader));
    return reinterpret_cast<uint64_t>(at);
}

uint64_t bind() {
    const char* chosen = std::getenv("HALBLOCKS_TEST_BOGUS_TABLE");
    const std::string_view fault = chosen != nullptr ? chosen : "";
    handedOut = soundTable();
    if (fault == "unmapped") return kNothingMapped;
    if (fault == "misaligned") return reinterpret_cast<uint64_t>(&handedOut) + 1;
    if (fault == "past_end") return tableAtPageEnd();
    if (fault == "bad_name") handedOut.blockName = reinterpret_cast<const char*>(kNothingMapped);
    if (fault == "bad_callback") handedOut.outputs = reinterpret_cast<abi::PlainCallback>(&handedOut);
    if (fault == "bad_texts") handedOut.texts = reinterpret_cast<const abi::BlockTexts*>(kNothingMapped);
    if (fault == "null_outputs") handedOut.outputs = nullptr;
    if (fault == "raw_texts") handedOut.texts = &kRawTexts;
    return reinterpret_cast<uint64_t>(&handedOut);
}

}  // namespace

HALBLOCKS_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nlhs < 1 || nrhs < 1 || mxGetClassID(prhs[0]) != mxINT32_CLASS) return;
    int32_t code = 0;
    std::memcpy(&code, mxGetData(prhs[0]), sizeof code);
    if (code == abi::kBindCode) {
        plhs[0] = mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL);
        const uint64_t address = bind();
        std::memcpy(mxGetData(plhs[0]), &address, sizeof address);
        return;
    }
    plhs[0] = mxCreateNumericMatrix(1, 1, mxINT32_CLASS, mxREAL);
    const auto result = static_cast<int32_t>(abi::DispatchResult::kNotRegistered);
    std::memcpy(mxGetData(plhs[0]), &result, sizeof result);
}

HALBLOCKS_EXPORT void mexfilerequiredapiversion(uint32_t* hostRelease, uint32_t* arrayApiVersion) {
    *hostRelease = abi::kHostRelease;
    *arrayApiVersion = abi::kArrayApiVersion;
}
