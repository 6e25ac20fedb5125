// The module halsim loads for --h5: SignalH5 behind the H5Writer interface.
#include "halhost/h5_writer.hpp"

namespace {

// Each virtual call goes straight to a SignalH5 held by value, so deleting this object without
// finish() first drops the rows still buffered.
class LoadedWriter final : public halhost::H5Writer {
public:
    LoadedWriter(const std::string& path, const std::vector<halhost::H5Signal>& signals, const halhost::H5Layout& layout)
        : writer_(path, signals, layout) {}
    void rebind(const std::vector<halhost::LoggedSignal>& signals) override { writer_.rebind(signals); }
    void row(int64_t step, int32_t run) override { writer_.row(step, run); }
    void finish() override { writer_.finish(); }

private:
    halhost::SignalH5 writer_;
};

}  // namespace

// C linkage keeps the symbol unmangled, equal to kMakeH5WriterSymbol; rename both together.
extern "C" __attribute__((visibility("default"))) halhost::H5Writer* halhost_make_h5_writer(
    const std::string& path, const std::vector<halhost::H5Signal>& signals, const halhost::H5Layout& layout) {
    // The caller owns the result; when the constructor throws, nothing is left to delete.
    return new LoadedWriter(path, signals, layout);
}
