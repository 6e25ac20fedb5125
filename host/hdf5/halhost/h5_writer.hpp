// The HDF5 writer as halsim sees it: a module of its own that halsim loads only for a run with
// --h5.  Linked into halsim, the HDF5 library (and what it brings: curl, TLS, Kerberos, LDAP,
// 30-odd libraries) would be mapped and relocated at the start of every command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "halhost/signal_h5.hpp"

namespace halhost {

// A SignalH5 behind virtual calls; each call throws Hdf5Error as SignalH5's do.
class H5Writer {
public:
    virtual ~H5Writer() = default;
    virtual void rebind(const std::vector<LoggedSignal>& signals) = 0;
    virtual void row(int64_t step, int32_t run) = 0;
    virtual void finish() = 0;
};

// The module's one export: makes the writer of the file at `path` (see SignalH5's constructor).
using MakeH5Writer = H5Writer* (*)(const std::string& path, const std::vector<H5Signal>& signals,
                                   const H5Layout& layout);
inline constexpr const char* kMakeH5WriterSymbol = "halhost_make_h5_writer";
// Where halsim finds the module, from the directory of its own executable.
inline constexpr const char* kH5WriterModule = "../lib/halsim/h5_writer.so";

}  // namespace halhost
