// Which host operation a module may call in which phase: one table beside the host interface.
#pragma once

#include <cstdint>

namespace halhost {

// The phase the host is in; a module may call each operation only in some of them.
enum class Phase : uint8_t {
    // Zero, so its bit is the lowest one. None of the masks below includes it, which means every
    // listed operation is refused while the host is idle.
    kIdle,
    kInitializeSizes,
    // No named mask but kAnyCallback holds this phase, so of the listed operations only
    // setUserData is allowed during a parameter check.
    kCheckParameters,
    kPropagation,
    kInitializeSampleTimes,
    kSetWorkWidths,
    kStart,
    // Instance enters this phase for mdlUpdate as well as mdlOutputs, so both callbacks get the
    // same permissions.
    kOutputs,
    kTerminate,
    // Not a phase but the number of them, which kAnyCallback uses to build its range of bits. It
    // must stay last, and a new phase goes before it.
    kCount
};
const char* phaseName(Phase phase);

using PhaseMask = uint32_t;
// Turns a phase into its own bit: kPropagation is 3, so its mask is 1 << 3 = 8. The mask has 32
// bits, so phase values must stay below 32.
constexpr PhaseMask bit(Phase phase) { return PhaseMask{1} << static_cast<unsigned>(phase); }

namespace phases {
inline constexpr PhaseMask kSizes = bit(Phase::kInitializeSizes);
// Bits 1 and 3, 2 | 8 = 10: port widths, types and dimensions may be declared at first or settled
// later during propagation.
inline constexpr PhaseMask kSizesOrPropagation = kSizes | bit(Phase::kPropagation);
inline constexpr PhaseMask kSampleTimes = bit(Phase::kInitializeSampleTimes);
// A work vector's width, type and name may still be set in kSetWorkWidths, whereas setNumDWork is
// bound to kSizes, so their number is fixed earlier.
inline constexpr PhaseMask kDWork = kSizes | bit(Phase::kSetWorkWidths);
inline constexpr PhaseMask kWorkWidths = bit(Phase::kSetWorkWidths);
inline constexpr PhaseMask kSignals = bit(Phase::kStart) | bit(Phase::kOutputs);
// Adds kTerminate to the signal phases, so pwork can still be reached during termination when the
// port signals no longer can.
inline constexpr PhaseMask kWork = kSignals | bit(Phase::kTerminate);
// With kCount at 9, (1 << 9) - 1 = 511 sets bits 0 to 8, and clearing the idle bit leaves 510. A
// phase added before kCount is included without a change here.
inline constexpr PhaseMask kAnyCallback = ((PhaseMask{1} << static_cast<unsigned>(Phase::kCount)) - 1) & ~bit(Phase::kIdle);
}  // namespace phases

// Every host operation that is bound to phases, with the phases it is allowed in.  Operations
// not listed (queries, the error status) may be called in any callback.
#define HALHOST_PHASE_RULES(X)                                  \
    X(setNumDialogParams, phases::kSizes)                       \
    X(setNumContStates, phases::kSizes)                         \
    X(setNumDiscStates, phases::kSizes)                         \
    X(setNumSampleTimes, phases::kSizes)                        \
    X(setNumRWork, phases::kSizes)                              \
    X(setNumIWork, phases::kSizes)                              \
    X(setNumPWork, phases::kSizes)                              \
    X(setNumModes, phases::kSizes)                              \
    X(setNumNonsampledZCs, phases::kSizes)                      \
    X(setNumInputPorts, phases::kSizes)                         \
    X(setNumOutputPorts, phases::kSizes)                        \
    X(setNumDWork, phases::kSizes)                              \
    X(setOptions, phases::kSizes)                               \
    X(setGeneratedInVersion, phases::kSizes)                    \
    X(setArrayLayoutForCodeGen, phases::kSizes)                 \
    X(setOperatingPointCompliance, phases::kSizes)              \
    X(setInputPortWidth, phases::kSizesOrPropagation)           \
    X(setOutputPortWidth, phases::kSizesOrPropagation)          \
    X(setInputPortDataType, phases::kSizesOrPropagation)        \
    X(setOutputPortDataType, phases::kSizesOrPropagation)       \
    X(setInputPortFrameData, phases::kSizesOrPropagation)       \
    X(setOutputPortFrameData, phases::kSizesOrPropagation)      \
    X(setInputPortDimensionInfo, phases::kSizesOrPropagation)   \
    X(setOutputPortDimensionInfo, phases::kSizesOrPropagation)  \
    X(setInputPortComplexity, phases::kSizes)                   \
    X(setOutputPortComplexity, phases::kSizes)                  \
    X(setInputPortDirectFeedthrough, phases::kSizes)            \
    X(setInputPortRequiredContiguous, phases::kSizes)           \
    X(setBusOutputObjectName, phases::kSizes)                   \
    X(setBusOutputAsStruct, phases::kSizes)                     \
    X(setBusInputAsStruct, phases::kSizes)                      \
    X(registerTypeFromNamedObject, phases::kSizes)              \
    X(setSampleTime, phases::kSampleTimes)                      \
    X(setOffsetTime, phases::kSampleTimes)                      \
    X(useDefaultSampleTimeInheritance, phases::kSampleTimes)    \
    X(setDWorkWidth, phases::kDWork)                            \
    X(setDWorkDataType, phases::kDWork)                         \
    X(setDWorkComplexity, phases::kDWork)                       \
    X(setDWorkName, phases::kDWork)                             \
    X(setDWorkUsage, phases::kDWork)                            \
    X(registerTunableParamsAsRunTimeParams, phases::kWorkWidths) \
    X(setUserData, phases::kAnyCallback)                        \
    X(inputPortSignal, phases::kSignals)                        \
    X(outputPortSignal, phases::kSignals)                       \
    X(pwork, phases::kWork)

// Enumerators carry the operation's own name, so a rule reads as the call it governs.
enum class HostOperation : uint8_t {
// Keeps the name and drops the mask; the rule table below expands the same list, so an
// enumerator's value is also its row there.
#define HALHOST_OPERATION_ENUM(name, mask) name,
    HALHOST_PHASE_RULES(HALHOST_OPERATION_ENUM)
#undef HALHOST_OPERATION_ENUM
};

struct PhaseRule {
    const char* operation;
    PhaseMask allowed;
};

// Rows come out in the order of HostOperation because both expand one list. Adding a row by hand
// would shift the lookup in phaseRule().
inline constexpr PhaseRule kPhaseRules[] = {
#define HALHOST_OPERATION_RULE(name, mask) {#name, mask},
    HALHOST_PHASE_RULES(HALHOST_OPERATION_RULE)
#undef HALHOST_OPERATION_RULE
};

// Indexes the table directly, with no search or range check, so the argument must be one of the
// declared enumerators.
constexpr const PhaseRule& phaseRule(HostOperation operation) { return kPhaseRules[static_cast<size_t>(operation)]; }
// For example, setSampleTime allows 16: in kInitializeSampleTimes 16 & 16 is nonzero, while in
// kStart 16 & 64 is 0 and the call is not allowed.
constexpr bool allowedIn(HostOperation operation, Phase phase) { return (phaseRule(operation).allowed & bit(phase)) != 0; }

}  // namespace halhost
