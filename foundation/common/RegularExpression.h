// The system's regular expressions: a pattern compiled once with PCRE (and
// optionally studied), then matched, extracted from, substituted into and
// split by any number of threads.
#pragma once

#include <pcre.h>

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

class RegularExpressionException : public std::exception {
public:
    explicit RegularExpressionException(const std::string& text);
    ~RegularExpressionException() override;
    const char* what() const noexcept override;

private:
    std::string _message;
};

// Options are one 64-bit word: the low 32 bits are PCRE option bits (all go to
// the compiler, only bits 0 to 15 to a match), bits 32 and 33 are this class's
// own flags, so no PCRE option is shadowed by them.
class RegularExpression {
public:
    static constexpr long long RE_GLOBAL = 0x100000000LL;  // subst replaces every match
    static constexpr long long RE_NO_VARS = 0x200000000LL; // '$' in a replacement is plain text

    // Three ints per reported pair; PCRE uses two thirds for offsets, so a
    // match reports the whole match and at most 20 groups.
    static const int OVEC_SIZE = 64;

    struct Match {
        std::string::size_type offset; // npos: nothing matched / group took no part
        std::string::size_type length;
    };
    using MatchVec = std::vector<Match>;

    RegularExpression(const std::string& pattern, long long options, bool study);
    ~RegularExpression();
    RegularExpression(const RegularExpression&) = delete;
    RegularExpression& operator=(const RegularExpression&) = delete;

    // 0 when nothing matched, else 1 plus the highest group that took part.
    int match(const std::string& subject, std::string::size_type offset, Match& found,
              long long options = 0) const;
    // The same over the `length` bytes at `subject`, which are the whole
    // subject: nothing before them is seen, not even by a look-behind.
    int matchBytes(const char* subject, std::size_t length, Match& found, long long options = 0) const;

    // Whether the subject from offset to its end is one (anchored, non-empty) match.
    bool match(const std::string& subject, std::string::size_type offset) const;
    // The same test with the caller's options; nothing is anchored for the caller.
    bool match(const std::string& subject, std::string::size_type offset, long long options) const;
    // One-off test of the whole subject against pattern.
    static bool match(const std::string& subject, const std::string& pattern, long long options);

    int match(const std::string& subject, std::string::size_type offset, MatchVec& matches,
              long long options = 0) const;

    int extract(const std::string& subject, std::string& str, long long options = 0) const;
    int extract(const std::string& subject, std::string::size_type offset, std::string& str,
                long long options = 0) const;

    // Replaces the first match at or behind offset; answers the position just
    // behind the inserted text, or npos when nothing was replaced.
    std::string::size_type substOne(std::string& subject, std::string::size_type offset,
                                    const std::string& replacement, long long options = 0) const;
    // Number of replacements; every match with RE_GLOBAL, else the first.
    int subst(std::string& subject, std::string::size_type offset, const std::string& replacement,
              long long options = 0) const;

    // The texts of the match (element 0) and of its groups.
    int split(const std::string& subject, std::string::size_type offset,
              std::vector<std::string>& strings, long long options = 0) const;

private:
    int execute(const std::string& subject, std::string::size_type offset, long long options,
                int* ovector) const;
    int execute(const char* subject, std::size_t length, std::size_t offset, long long options,
                int* ovector) const;
    std::string::size_type substituteAt(std::string& subject, std::string::size_type offset,
                                        const std::string& replacement, long long options,
                                        std::string::size_type& resumeAt) const;

    pcre* _pcre = nullptr;
    pcre_extra* _extra = nullptr;
};

} // namespace kestrin
} // namespace tarvo
