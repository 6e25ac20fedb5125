// The dialog-parameter check of every block, with arrays of every class and shape (empty,
// complex, sparse, logical, char, 64-bit, unknown) and any number of parameters.  Exactly a
// non-empty, real, full uint8 array passes; a block that passes then runs a few steps, and the
// host's own later check of a changed parameter gives the same verdict.
//
// Input: block (1 byte, an index into the sorted module list), a count byte (0-2: that many
// parameters; else the count the block declares), each parameter as an array, one width byte
// per model-sized port, input bytes for up to 4 steps, then maybe a changed parameter.
// An array: class id (1 byte), rows (1), columns (1), flags (1: bit 0 complex, bit 1 sparse),
// then rows x columns data bytes.
#include <map>

#include "fuzz_support.hpp"
#include "halhost/host_error.hpp"

namespace {

// Which ports of a block are sized by the model, found once by declaring the block.
struct BlockShape {
    std::string name;
    int32_t dialogParams = 0;
    std::vector<halhost::PortRef> dynamicPorts;
};

const std::vector<BlockShape>& shapes() {
    static const std::vector<BlockShape> all = [] {
        std::vector<BlockShape> result;
        for (const auto& [name, path] : halfuzz::loader().available()) {
            // The 33 blocks' rule: one non-empty real uint8 array.  The standard blocks take
            // other classes, each by its own description.
            if (name.rfind("blk_", 0) != 0) continue;
            std::vector<halhost::MxPtr> probe;
            probe.push_back(halfuzz::uint8Array("1"));
            auto instance = halfuzz::makeInstance(name, std::move(probe));
            instance->initializeSizes();
            if (instance->record().declaredDialogParams() == 0) {
                instance = halfuzz::makeInstance(name);
                instance->initializeSizes();
            }
            BlockShape shape{name, instance->record().declaredDialogParams(), {}};
            const halhost::BlockRecord& r = instance->record();
            for (size_t i = 0; i < r.inputs().size(); ++i) {
                if (r.inputs()[i].width == -1) shape.dynamicPorts.push_back({true, static_cast<int32_t>(i)});
            }
            for (size_t i = 0; i < r.outputs().size(); ++i) {
                if (r.outputs()[i].width == -1) shape.dynamicPorts.push_back({false, static_cast<int32_t>(i)});
            }
            result.push_back(std::move(shape));
        }
        return result;
    }();
    return all;
}

struct Made {
    halhost::MxPtr array;
    bool acceptable = false;
};

Made makeArray(halfuzz::Reader& in) {
    const auto classId = static_cast<mxClassID>(in.takeInRange(mxUNKNOWN_CLASS, mxUINT64_CLASS));
    const auto rows = static_cast<size_t>(in.takeInRange(0, 40));
    const auto cols = static_cast<size_t>(in.takeInRange(0, 40));
    const auto flags = in.take<uint8_t>();
    const bool complex = (flags & 1) != 0;
    const bool sparse = (flags & 2) != 0;
    Made made;
    made.array.reset(sparse ? mxCreateSparse(rows, cols, rows * cols, complex ? mxCOMPLEX : mxREAL)
                            : mxCreateNumericMatrix(rows, cols, classId, complex ? mxCOMPLEX : mxREAL));
    if (!made.array) halfuzz::fail("the array library could not make a small array");
    if (!sparse) {
        auto* bytes = static_cast<uint8_t*>(mxGetData(made.array.get()));
        const std::string fill = in.takeBytes(rows * cols);
        std::copy(fill.begin(), fill.end(), bytes);
    }
    made.acceptable = !sparse && !complex && classId == mxUINT8_CLASS && rows * cols > 0;
    return made;
}

const char* const kParamMessage = "The data type and or complexity of parameter 1 does not match";

void checkVerdict(const halhost::Instance& instance, bool accepted, bool acceptable, const char* when) {
    if (accepted != acceptable) {
        halfuzz::fail(instance.module().name() + (acceptable ? " refused" : " accepted") + " a parameter " + when +
                      ": " + instance.record().errorText());
    }
    if (!accepted && instance.record().errorText().rfind(kParamMessage, 0) != 0) {
        halfuzz::fail(instance.module().name() + " refused a parameter with: " + instance.record().errorText());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halfuzz::Reader in(data, size);
    const BlockShape& shape = shapes()[static_cast<size_t>(in.takeInRange(0, static_cast<int32_t>(shapes().size()) - 1))];
    const uint8_t countByte = in.take<uint8_t>();
    const int count = countByte <= 2 ? countByte : shape.dialogParams;

    std::vector<halhost::MxPtr> params;
    bool acceptable = true;
    for (int i = 0; i < count; ++i) {
        Made made = makeArray(in);
        acceptable = acceptable && made.acceptable;
        params.push_back(std::move(made.array));
    }
    std::vector<std::pair<halhost::PortRef, int32_t>> widths;
    for (const auto& port : shape.dynamicPorts) widths.emplace_back(port, in.takeInRange(1, 16));

    auto instance = halfuzz::makeInstance(shape.name, std::move(params));
    bool prepared = false;
    try {
        prepared = instance->prepareAndStart(widths);
    } catch (const halhost::InputError& e) {
        // Bad input: a parameter count the block does not declare, or a parameter it refuses
        // (the record keeps the block's own text).
        if (count == shape.dialogParams) {
            if (std::string(e.what()).find("refuses its dialog parameter") == std::string::npos) {
                halfuzz::fail(shape.name + ": " + e.what());
            }
            checkVerdict(*instance, false, acceptable, "at size initialisation");
        }
        return 0;
    }
    if (count != shape.dialogParams) halfuzz::fail(shape.name + " ran with " + std::to_string(count) + " parameters");
    checkVerdict(*instance, prepared, acceptable, "at size initialisation");
    if (!prepared) return 0;
    halfuzz::requireClean(*instance, "start");

    halfuzz::Ports ports(*instance);
    for (int step = 0; step < 4 && in.more(); ++step) {
        for (size_t i = 0; i < instance->record().inputs().size(); ++i) {
            const auto port = static_cast<int32_t>(i);
            const std::string bytes = in.takeBytes(ports.inputBytes(port));
            std::copy(bytes.begin(), bytes.end(), ports.input<char>(port));
        }
        ports.step();
    }
    if (shape.dialogParams == 1 && in.more()) {
        // A tunable change: the host checks the new value on its own.
        Made changed = makeArray(in);
        instance->record().replaceDialogParam(0, std::move(changed.array));
        checkVerdict(*instance, instance->checkParameters(), changed.acceptable, "on a change");
        instance->record().clearError();
    }
    if (!instance->terminate()) halfuzz::requireClean(*instance, "mdlTerminate");
    return 0;
}
