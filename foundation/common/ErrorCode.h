// Result codes of every operation of the analysis that can fail, the success
// rule, and the texts that name and describe a code.
#pragma once

#include <cstdint>
#include <string>

namespace tarvo {
namespace kestrin {
namespace core {
namespace error {

enum ErrorCode : std::uint32_t {
    kSuccess = 0,
    kPartialResult = 1,
    kWarning = 2,
    kFailue = 3,
    kFileOpenError = 6,
    kJsonParseError = 7,
    kNotImplemented = 8,
    kLogicalError = 9,
    kIOError = 10,
    kLoadLibraryError = 11,
    kAccessDenied = 12,
    kInProgress = 13,
    kProcListNotReady = 15,
    kNothingToAnalyze = 16,
    kExpandCmdLineError = 17,
    kInsufficientData = 18,
    kInvalidCDD = 19,
    kCddInvalidVerResolPoliNotSet = 20,
    kPolicyOptionsMissingError = 21,
    kExternalProgLaunchrError = 22,
    kOutputParseError = 23,
    kAlreadyRunning = 24,
    kProcessListImplCrateFailed = 25,
    kMonitorInitError = 26,
    kProcEntryCreateError = 27,
    kPLGeneralError = 28,
    kPLStageInitialProcCollError = 29,
    kPLStageBuildProcsCollError = 30,
    kPLStageBuildProcsGroupedCollError = 31,
    kPLStageActualBuildToolsCreateCollError = 32,
    kPLStageActualBuildToolsVersionResolveError = 33,
    kPLStageActualBuildToolsExamineCmdError = 34,
    kPLStageCombineGroupedInfo = 35,
    kPLStageCreatePrepIncs = 36,
    kPLStageDiscoverLibrary = 37,
    kPLStageCollectLibInfo = 38,
    kNotFound = 39,
    kUnsupported = 40,
    kInconsistentStateError = 41,
    kLinuxErrorsGroup = 256,
    kProcFsMappingNotAvailable = 257,
    kWindowsErrorsGroup = 512,
    kLoadNTDLLError = 513,
    kResolveFunctionsError = 514,
    kOpenProcessError = 515,
    kGetPBIError = 516,
    kReadPEBError = 517,
    kReadProcParamsError = 518,
    kReadCmdLineError = 519,
    kReadExePathError = 520,
    kReadWorkingDir = 521,
    kConvertToAsciiError = 522,
    kCreateProcSnapshotError = 523,
    kReadEnvError = 524,
    kReadVirtualMemError = 525,};

// Codes the system answers that have no symbolic name: constants rather than
// enumerators, so errorName and codeDescription keep their fall-back texts.
// The process monitor's stop found the loop still running at the time-out.
constexpr ErrorCode kMonitorStopTimedOut = static_cast<ErrorCode>(4);
// An operation caught an exception and logged it.
constexpr ErrorCode kExceptionCaught = static_cast<ErrorCode>(5);

// 0 and 2 (a warning) count as success; every other code, 1 included, fails.
inline bool succeeded(ErrorCode code) { return (code & ~std::uint32_t(2)) == 0; }

std::string errorName(ErrorCode code);
std::string errorGroup(ErrorCode code);
const char* codeDescription(ErrorCode code);

long long getLastError();
std::string errorStr(long long number);
std::string lastErrorStr();

} // namespace error
} // namespace core
} // namespace kestrin

// Signatures that reach the logs spell the code type by this name.
namespace error {
using ErrorCode = kestrin::core::error::ErrorCode;
}
} // namespace tarvo
