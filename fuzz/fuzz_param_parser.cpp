// The --param parser with any text: it gives a well-formed array or refuses with one line
// that names the parameter.
#include "fuzz_support.hpp"
#include "halhost/host_error.hpp"
#include "halhost/param_parser.hpp"

// The parser gets a view with a length and no terminating NUL, so it must stop at the length; NUL
// bytes inside the input are passed on too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    halhost::MxPtr array;
    try {
        // Only InputError counts as a refusal; an exception of another type leaves this function
        // uncaught and ends the run as a crash.
        array = halhost::parseParam(text);
    } catch (const halhost::InputError& e) {
        const std::string message = e.what();
        if (message.empty() || message.find('\n') != std::string::npos) {
            halfuzz::fail("parseParam refused with a message that is not one line: " + message);
        }
        return 0;
    }
    if (!array) halfuzz::fail("parseParam gave no array");
    const mxClassID id = mxGetClassID(array.get());
    // The parser must not yield these classes, and the size choice below relies on it: a 64-bit
    // integer class would fall through to 1 byte per element.
    if (id == mxUNKNOWN_CLASS || id == mxINT64_CLASS || id == mxUINT64_CLASS) {
        halfuzz::fail("parseParam made an array of class " + std::to_string(id));
    }
    // Touch every element: the data must hold what the shape promises.
    const size_t n = mxGetNumberOfElements(array.get());
    if (n != mxGetM(array.get()) * mxGetN(array.get())) halfuzz::fail("parseParam: elements and shape disagree");
    // Each element has to cost at least one character, which bounds the memory a short text can
    // claim.
    if (n > size) halfuzz::fail("parseParam made more elements than the text has characters");
    // Being volatile keeps the compiler from dropping the reads below as unused.
    volatile uint8_t sink = 0;
    const auto* bytes = static_cast<const uint8_t*>(mxGetData(array.get()));
    const size_t elementBytes = id == mxDOUBLE_CLASS ? 8 : id == mxSINGLE_CLASS || id == mxINT32_CLASS || id == mxUINT32_CLASS ? 4
                                : id == mxINT16_CLASS || id == mxUINT16_CLASS || id == mxCHAR_CLASS                           ? 2
                                                                                                                              : 1;
    // Complex arrays hold twice the data: three complex int16 elements make 3 * 2 * 2 = 12 bytes
    // to read.
    for (size_t i = 0; i < n * elementBytes * (mxIsComplex(array.get()) ? 2 : 1); ++i) sink = sink ^ bytes[i];
    (void)mxGetScalar(array.get());
    return 0;
}
