// Response-file expansion: a token such as @opts.rsp, or the pair --via
// build.via, names a file whose contents stand for further arguments. An
// expander replaces each reference by the arguments the file holds, read as
// the GNU driver reads them (ResponseFileText.h), references among them
// expanded in turn, and gives back one flat command line. A wide file's
// text goes in as it stands, unsplit and with no file read in turn.
#pragma once

#include "ProcessCredentials.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

// How the bytes of a response file are decoded. No detection takes place:
// "AUTO" means the same as "ASCII".
enum RspEncoding {
    kRspAscii = 1,   // bytes as they are, up to the first zero byte
    kRspWinWide = 2, // 16-bit code units in the host's byte order, to UTF-8
    kRspInvalid = 3  // any other keyword; decoded like kRspAscii
};

// The content cache is locked: the threads that read processes share one
// expander per tool.
class CommandLineExpander {
public:
    // At most this many bytes of one response file are read.
    static constexpr std::size_t kRspReadLimit = 4096;
    // The contents cached, keys included, in bytes.
    static constexpr std::size_t kRspCacheBytes = 16 * 1024 * 1024;
    // What one command line's files may take, whoever wrote them: a file
    // names another at most this deep, and past this many files or bytes of
    // their text no further one is read (a record keeps no more anyway).
    static constexpr std::size_t kRspNestingDepth = 8;
    static constexpr std::size_t kRspFilesPerLine = 256;
    static constexpr std::size_t kRspTextPerLine = 128 * 1024;

    // How an argument read from a response file names a further one.
    enum class Nested {
        kNone,       // it does not
        kNamed,      // name receives the file's name
        kNameFollows // the next argument is the name
    };

    CommandLineExpander();
    virtual ~CommandLineExpander();

    // Copies the prefixes or pattern, the encoding, the cache switch and the
    // cache (its content texts shared, they never change).
    virtual CommandLineExpander* clone() const = 0;

    // output receives the command line with every response-file reference
    // replaced by the file's arguments, relative names resolved against
    // workingDirectory, those named inside a file too (as the driver does;
    // a wide file's text is put in place whole instead).
    // A file is read only when reader may read it, as if it opened the file
    // itself; under an OpenerProcess::WaitLimit none, the reporter's own
    // user's included, is waited on past it (the limit then tells it went
    // unanswered). Failures of single files are logged and absorbed, and so is a
    // file that names itself again (one warning). Once the output passes the
    // bytes a record keeps of a command line, no further file is read.
    virtual bool expand(const std::string& commandLine, const std::string& workingDirectory,
                        const ProcessCredentials& reader, std::string& output) const;

    // Splits the command line into its arguments, strips the prefixes of the
    // reference tokens and lists their positions; a prefix standing alone
    // goes, an empty argument stays. When it answers true, expand writes the
    // line again, each control character of its arguments as a blank, though
    // it may list no reference (a prefix found only inside an argument).
    virtual bool findRspTokens(const std::string& commandLine, std::vector<std::string>& tokens,
                               std::vector<unsigned int>& rspTokenIndexes) const = 0;
    // Whether an argument read from a response file is itself a reference;
    // none here.
    virtual Nested nestedReference(const std::string& argument, std::string& name) const;

    bool decodeRspContent(const void* data, unsigned int size, std::string& text) const;

    static RspEncoding decodeRspEncoding(const std::string& keyword);
    void setRspEncoding(RspEncoding encoding);
    RspEncoding rspEncoding() const { return _rspEncoding; }

protected:
    CommandLineExpander(const CommandLineExpander& other);
    CommandLineExpander& operator=(const CommandLineExpander&) = delete;

private:
    // A file's arguments, control characters already blanked: split and
    // filtered once, however often a build names the file.
    using ContentPtr = std::shared_ptr<const std::vector<std::string>>;
    struct Expansion;
    enum class Read { kRead, kUnreadable, kTooShort };

    // The arguments of one file, from the cache or read for reader.
    Read contentOf(const std::string& pathText, const ProcessCredentials& reader, ContentPtr& content) const;
    // The arguments appended, nested references expanded in place.
    void appendArguments(const std::vector<std::string>& arguments, Expansion& expansion,
                         std::vector<std::string>& into) const;
    void appendNested(const std::string& name, Expansion& expansion, std::vector<std::string>& into) const;

    // Files' arguments keyed by the response file's resolved path, case kept,
    // so equal names in different directories never share an entry, and by
    // the identity of the reader it was read for.
    bool _cacheEnabled;
    mutable std::mutex _rspCacheMutex;
    mutable std::map<std::string, ContentPtr> _rspCache;
    mutable std::size_t _rspCacheBytes = 0;
    RspEncoding _rspEncoding;
};

// Recognises references by prefixes such as "@", "--via" or "-f".
class PrefixedCommandLineExpander : public CommandLineExpander {
public:
    explicit PrefixedCommandLineExpander(const std::vector<std::string>& prefixes);
    // Prefixes separated by commas or white space; a quoted prefix keeps its
    // quotes. Throws std::invalid_argument when the text holds none.
    explicit PrefixedCommandLineExpander(const std::string& prefixList);

    CommandLineExpander* clone() const override;
    bool findRspTokens(const std::string& commandLine, std::vector<std::string>& tokens,
                       std::vector<unsigned int>& rspTokenIndexes) const override;
    // The first prefix that the argument equals (letters in any case: the
    // name follows) or begins with (case kept); empty prefixes never.
    Nested nestedReference(const std::string& argument, std::string& name) const override;

    const std::vector<std::string>& prefixes() const { return _prefixes; }

private:
    PrefixedCommandLineExpander(const PrefixedCommandLineExpander& other) = default;

    std::vector<std::string> _prefixes;
};

} // namespace kestrin
} // namespace tarvo
