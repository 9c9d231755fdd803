/*
 * Turns result codes into the texts that logs show: a symbolic name, a group chosen by numeric
 * range, and a sentence of description, each with a fixed fall-back for values that have no case.
 * The remaining functions wrap the C library's errno: getLastError reads it, errorStr renders any
 * number through strerror, and lastErrorStr joins both as "number: text". The lookups keep no
 * state and may be called in any order, but lastErrorStr must run before anything that could
 * overwrite errno.
 */
#include "ErrorCode.h"

#include <cerrno>
#include <cstring>

namespace tarvo {
namespace kestrin {
namespace core {
namespace error {

namespace {
// This is returned by errorName for values outside the enumeration, such as the constant
// kMonitorStopTimedOut (4).
const char* const kUnknownName = "<unknown code>";
// This is returned by codeDescription for every code its switch does not list, including
// enumerators such as kReadExePathError (520).
const char* const kUnknownDescription = "<not available/unknown code>";
}

// Gives the enumerator's own spelling, so a logged name matches the source as written. The switch
// has no default, so any value left unlisted falls through to kUnknownName.
std::string errorName(ErrorCode code)
{
    switch (code) {
    case kSuccess: return "kSuccess";
    case kPartialResult: return "kPartialResult";
    case kWarning: return "kWarning";
    case kFailue: return "kFailue";
    case kFileOpenError: return "kFileOpenError";
    case kJsonParseError: return "kJsonParseError";
    case kNotImplemented: return "kNotImplemented";
    case kLogicalError: return "kLogicalError";
    case kIOError: return "kIOError";
    case kLoadLibraryError: return "kLoadLibraryError";
    case kAccessDenied: return "kAccessDenied";
    case kInProgress: return "kInProgress";
    case kProcListNotReady: return "kProcListNotReady";
    case kNothingToAnalyze: return "kNothingToAnalyze";
    case kExpandCmdLineError: return "kExpandCmdLineError";
    case kInsufficientData: return "kInsufficientData";
    case kInvalidCDD: return "kInvalidCDD";
    case kCddInvalidVerResolPoliNotSet: return "kCddInvalidVerResolPoliNotSet";
    case kPolicyOptionsMissingError: return "kPolicyOptionsMissingError";
    case kExternalProgLaunchrError: return "kExternalProgLaunchrError";
    case kOutputParseError: return "kOutputParseError";
    case kAlreadyRunning: return "kAlreadyRunning";
    case kProcessListImplCrateFailed: return "kProcessListImplCrateFailed";
    case kMonitorInitError: return "kMonitorInitError";
    case kProcEntryCreateError: return "kProcEntryCreateError";
    case kPLGeneralError: return "kPLGeneralError";
    case kPLStageInitialProcCollError: return "kPLStageInitialProcCollError";
    case kPLStageBuildProcsCollError: return "kPLStageBuildProcsCollError";
    case kPLStageBuildProcsGroupedCollError: return "kPLStageBuildProcsGroupedCollError";
    case kPLStageActualBuildToolsCreateCollError: return "kPLStageActualBuildToolsCreateCollError";
    case kPLStageActualBuildToolsVersionResolveError: return "kPLStageActualBuildToolsVersionResolveError";
    case kPLStageActualBuildToolsExamineCmdError: return "kPLStageActualBuildToolsExamineCmdError";
    case kPLStageCombineGroupedInfo: return "kPLStageCombineGroupedInfo";
    case kPLStageCreatePrepIncs: return "kPLStageCreatePrepIncs";
    case kPLStageDiscoverLibrary: return "kPLStageDiscoverLibrary";
    case kPLStageCollectLibInfo: return "kPLStageCollectLibInfo";
    case kNotFound: return "kNotFound";
    case kUnsupported: return "kUnsupported";
    case kInconsistentStateError: return "kInconsistentStateError";
    case kLinuxErrorsGroup: return "kLinuxErrorsGroup";
    case kProcFsMappingNotAvailable: return "kProcFsMappingNotAvailable";
    case kWindowsErrorsGroup: return "kWindowsErrorsGroup";
    case kLoadNTDLLError: return "kLoadNTDLLError";
    case kResolveFunctionsError: return "kResolveFunctionsError";
    case kOpenProcessError: return "kOpenProcessError";
    case kGetPBIError: return "kGetPBIError";
    case kReadPEBError: return "kReadPEBError";
    case kReadProcParamsError: return "kReadProcParamsError";
    case kReadCmdLineError: return "kReadCmdLineError";
    case kReadExePathError: return "kReadExePathError";
    case kReadWorkingDir: return "kReadWorkingDir";
    case kConvertToAsciiError: return "kConvertToAsciiError";
    case kCreateProcSnapshotError: return "kCreateProcSnapshotError";
    case kReadEnvError: return "kReadEnvError";
    case kReadVirtualMemError: return "kReadVirtualMemError";    }
    // Values such as 4 and 5, which have no enumerator, end up here.
    return kUnknownName;
}

// Groups follow the numbering of the enumeration: below 256 is generic, 256 to 511 is Linux, and
// 512 and up is Windows.
std::string errorGroup(ErrorCode code)
{
    // kInconsistentStateError (41) and the unnamed values 4 and 5 land here.
    if (code < kLinuxErrorsGroup)
        return "Generic";
    // kLinuxErrorsGroup itself (256) and kProcFsMappingNotAvailable (257) are reported as Linux.
    if (code < kWindowsErrorsGroup)
        return "Linux";
    // Any value from 512 up is reported as Windows, including numbers that no enumerator has.
    return "Windows";
}

// Returns a pointer to a string literal that stays valid for the whole run, so callers may keep it
// without copying.
const char* codeDescription(ErrorCode code)
{
    switch (code) {
    case kSuccess: return "The operation completed successfully.";
    case kPartialResult: return "The operation result data is incomplete.";
    case kWarning: return "The operation completed, but not everything went well.";
    case kFailue: return "Operation failed to complete.";
    case kFileOpenError: return "Failed to open file.";
    case kJsonParseError: return "Failed to parse JSON due to invalid format.";
    case kNotImplemented: return "Requested feature is not (yet) implemented.";
    case kLogicalError: return "Invalid program logic or operation sequence.";
    case kIOError: return "Generic input/output system error occurred.";
    case kLoadLibraryError: return "Failed to load native API library.";
    case kAccessDenied: return "Access to file or process is denied.";
    case kInProgress: return "Operation is still in progress.";
    case kProcListNotReady: return "Process list module is not ready to accept requests.";
    case kNothingToAnalyze: return "Given element has no data, analysis is not possible.";
    case kExpandCmdLineError: return "Failed to expand command line with contents of compiler \"response\" file.";
    case kInsufficientData: return "Given element data is insufficient ot has invalid format.";
    case kInvalidCDD: return "Compiler Definition Dictionary invalid; see logs for details.";
    case kCddInvalidVerResolPoliNotSet: return "Invalid CDD - Version resolution policy is not set.";
    case kPolicyOptionsMissingError: return "Invalid CDD - Missing policy options. ";
    case kInconsistentStateError: return "Logic error. The program has inconsistent state.";
    case kProcFsMappingNotAvailable: return "Process state mapping (/proc) not available on current system";
    case kLoadNTDLLError: return "Failed to load NtDll library.";
    case kResolveFunctionsError: return "Failed to resolve offsets for windows internal functions.";
    case kOpenProcessError: return "Failed to open process using specified access level.";
    case kGetPBIError: return "Failed to read process basic information structure from memory of a remote process.";
    case kReadPEBError: return "Failed to read process environment block (PEB) from memory of a remote process.";
    case kReadProcParamsError: return "Failed to read parameters data of a remote process.";
    case kReadCmdLineError: return "Failed to read command line block from memory of a remote process.";
    case kConvertToAsciiError: return "Invalid conversion from Unicode string to ASCII representation.";
    // Enumerators without a line here, such as kNotFound (39), reach the default just as unnamed
    // values do.
    case kCreateProcSnapshotError: return "Failed to create snapshot of running processes.";    default:
        break;
    }
    return kUnknownDescription;
}

// errno is kept per thread, so this is the last error of the calling thread only. It is widened to
// long long to match errorStr's parameter.
long long getLastError()
{
    return errno;
}

std::string errorStr(long long number)
{
    // The number is narrowed to int as strerror expects. The text is copied into the returned
    // string before any later strerror call can reuse its buffer.
    return std::strerror(static_cast<int>(number));
}

std::string lastErrorStr()
{
    // errno is saved first because building the result allocates, which could change errno before
    // it would be read a second time.
    const long long number = getLastError();
    // For errno 2 this gives "2: " followed by the C library's text for ENOENT, for example "No
    // such file or directory".
    return std::to_string(number) + ": " + errorStr(number);
}

} // namespace error
} // namespace core
} // namespace kestrin
} // namespace tarvo
