/*
 * Decides whether Eigen was used from the full include paths alone: a header whose immediate
 * folder is named Eigen counts as usage, and one named as a known module header raises the
 * confidence. For module headers, hasSignature looks beside the enclosing Eigen folder for version
 * 3's signature file, as the group's processes may read it. A result is appended only when some
 * usage was found.
 */
#include "LogRecord.h"
#include "discovery/LibraryDiscoveryPlugin_Eigen.h"

#include "RegularFileReader.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <algorithm>
#include <iterator>

namespace tarvo {
namespace kestrin {

// The source path this file's log records carry.
const char* const kLogSourcePath = "foundation/kslib/src/discovery/LibraryDiscoveryPlugin_Eigen";

namespace {

const char* const kTargetLibName = "Eigen (C++ template library for linear algebra)";
const char* const kEigenIncParent = "Eigen";
const char* const eigenRootHeaders[] = {
    "Array",       "Cholesky",        "CholmodSupport",  "Core",
    "Dense",       "Eigen",           "Eigen2Support",   "Eigenvalues",
    "Geometry",    "Householder",     "IterativeLinearSolvers", "Jacobi",
    "LeastSquares", "LU",             "OrderingMethods", "PardisoSupport",
    "PaStiXSupport", "QR",            "QtAlignedMalloc", "Sparse",
    "SparseCholesky", "SparseCore",   "StdDeque",        "StdList",
    "StdVector",   "SuperLUSupport",  "SVD",             "UmfPackSupport",
};
const char* const kSignatureFile = "signature_of_eigen3_matrix_library";

Poco::Logger& logger()
{
    return Poco::Logger::get("LibraryResolverEigen");
}

// Exact, case-sensitive match against the table, so "core" or "Core.h" is not a module header.
bool isModuleHeader(const std::string& fileName)
{
    return std::find(std::begin(eigenRootHeaders), std::end(eigenRootHeaders), fileName) !=
           std::end(eigenRootHeaders);
}

// Walks up from the header to the nearest element named Eigen (any case) and
// looks for the signature in the directory that holds that element, where
// the reader may look. The header's own name counts, so the module header
// Eigen is looked beside.
bool hasSignature(const Poco::Path& header, const ProcessCredentials& reader)
{
    std::vector<std::string> chain;
    try {
        // Example: /usr/include/eigen3/Eigen/Core gives the chain usr, include, eigen3, Eigen,
        // Core, and the signature is looked for as
        // /usr/include/eigen3/signature_of_eigen3_matrix_library.
        for (int i = 0; i < header.depth(); ++i)
            chain.push_back(header.directory(i));
        chain.push_back(header.getFileName());
    } catch (const Poco::Exception& e) {
        // If the path throws part way, the walk goes on over the elements gathered so far.
        KS_LOG_ERROR(logger(), "Exception occurred: %s", e.displayText());
    }
    while (!chain.empty()) {
        // The size check ensures a folder remains to look in; when nothing matches, the chain
        // empties and the answer is false.
        if (chain.size() >= 2 && Poco::icompare(chain.back(), kEigenIncParent) == 0) {
            // The rebuilt folder keeps the header's absolute or relative form and takes every
            // element before the matched one.
            Poco::Path folder(header.isAbsolute());
            for (std::size_t i = 0; i + 1 < chain.size(); ++i)
                folder.pushDirectory(chain[i]);
            // Asked as the reader: whether the signature is there is no
            // business of the reporter's own rights.
            return core::utils::mayReadRegularFile(Poco::Path(folder, kSignatureFile).toString(), reader);
        }
        chain.pop_back();
    }
    return false;
}

} // namespace

LibraryDiscoveryPlugin_Eigen::LibraryDiscoveryPlugin_Eigen() : LibraryDiscoveryPlugin("Eigen Library Discoverer") {}

LibraryDiscoveryPlugin_Eigen::~LibraryDiscoveryPlugin_Eigen() = default;

error::ErrorCode LibraryDiscoveryPlugin_Eigen::discoverLibrary(const std::vector<std::string>&,
                                                               const std::vector<std::string>& fullPathIncludes,
                                                               const ProcessCredentials& reader,
                                                               std::vector<LibraryDiscoveringResult>& results) const
{
    LibraryDiscoveringResult result;
    result._library = kTargetLibName;

    std::vector<Poco::Path> moduleHeaders;
    for (const std::string& text : fullPathIncludes) {
        // A cheap substring test first; the exact check on the last folder follows once the path
        // is parsed.
        if (text.find(kEigenIncParent) == std::string::npos)
            continue;
        Poco::Path path;
        try {
            path = Poco::Path(text);
        } catch (const Poco::Exception& e) {
            KS_LOG_ERROR(logger(), "Exception occurred while trying to process path: %s", e.displayText());
            continue;
        }
        // Only a header directly inside a folder named exactly Eigen counts;
        // eigen3/Eigen/src/Core/Matrix.h does not, as its last folder is Core.
        if (path.depth() < 1 || path.directory(path.depth() - 1) != kEigenIncParent)
            continue;
        result._usageComment = checkedComment("Found Eigen headers root \"Eigen/XXX\"");
        result._usageConfidence = 0.25;
        if (isModuleHeader(path.getFileName()))
            moduleHeaders.push_back(path);
    }
    // Later steps overwrite earlier ones, so the comment and confidence are those of the highest
    // tier reached: 0.25, then 0.5 for any module header, then 0.75 for four or more.
    if (!moduleHeaders.empty()) {
        result._usageComment = checkedComment("Found EigenV3 like headers");
        result._usageConfidence = 0.5;
    }
    if (moduleHeaders.size() > 3) {
        result._usageComment = checkedComment("Found more than three EigenV3 like headers");
        result._usageConfidence = 0.75;
    }

    // The version is only looked for when module headers were found, and one signed header is
    // enough.
    const bool signed3 = std::any_of(moduleHeaders.begin(), moduleHeaders.end(),
                                     [&reader](const Poco::Path& header) { return hasSignature(header, reader); });
    if (signed3) {
        result._version = "v3";
        result._versionComment = checkedComment("Found v3 signature file name");
        result._versionConfidence = 0.7;
    }

    if (result._usageConfidence == 0.0)
        return core::error::kNotFound;
    results.push_back(result);
    return core::error::kSuccess;
}

} // namespace kestrin
} // namespace tarvo
