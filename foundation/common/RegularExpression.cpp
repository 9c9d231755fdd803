/*
 * Wraps a PCRE pattern compiled once, and optionally studied, behind calls to match, extract,
 * substitute and split. Each call goes through execute(), which masks the options word down to
 * PCRE's match bits. execute() maps PCRE's return codes so that 0 always means no match and every
 * error throws. The results are start/end pairs in a local ovector, turned into Match values by
 * toMatch(). substituteAt() builds a new subject from a single match and reports where a global
 * subst() must search next.
 */
#include "RegularExpression.h"

#include "LogRecord.h"

namespace tarvo {
namespace kestrin {

// The source path this file's assertions carry.
const char* const kLogSourcePath = "foundation/common/RegularExpression";

namespace {

// Only bits 0 to 15 reach pcre_exec, so RE_GLOBAL and RE_NO_VARS never get to PCRE.
const long long kExecOptionsMask = 0xFFFF;
// The compiler gets the low 32 bits, which strips this class's own flags.
const long long kCompileOptionsMask = 0xFFFFFFFFLL;

// What the one-off match lets through to the compiler and to the match.
// PCRE_NO_AUTO_CAPTURE only means something to the compiler: pcre_exec
// refuses it as a bad option.
const long long kOneOffCompileMask = 0x1A7F;
const long long kOneOffMatchMask = 0x3590 & ~static_cast<long long>(PCRE_NO_AUTO_CAPTURE);

// The pair's start and end in the subject become an offset and a length. For example, ovector[2]=3
// and ovector[3]=7 give {3, 4}. A group that took no part has start -1 and becomes {npos, 0}.
RegularExpression::Match toMatch(const int* ovector, int pair)
{
    const int start = ovector[2 * pair];
    if (start < 0)
        return {std::string::npos, 0};
    return {static_cast<std::string::size_type>(start),
            static_cast<std::string::size_type>(ovector[2 * pair + 1] - start)};
}

} // namespace

RegularExpressionException::RegularExpressionException(const std::string& text)
    : _message("Regular expression exception occured: " + text)
{
}

RegularExpressionException::~RegularExpressionException() = default;

const char* RegularExpressionException::what() const noexcept
{
    return _message.c_str();
}

RegularExpression::RegularExpression(const std::string& pattern, long long options, bool study)
{
    const char* error = nullptr;
    int errorOffset = 0;
    _pcre = pcre_compile(pattern.c_str(), static_cast<int>(options & kCompileOptionsMask), &error,
                         &errorOffset, nullptr);
    if (!_pcre)
        throw RegularExpressionException(std::string(error ? error : "") + " (at offset " +
                                         std::to_string(errorOffset) + ")");
    if (study) {
        const char* studyError = nullptr;
        // When this answers null, _extra stays null and pcre_exec runs unstudied.
        _extra = pcre_study(_pcre, 0, &studyError);
    }
}

RegularExpression::~RegularExpression()
{
    if (_extra)
        pcre_free_study(_extra);
    pcre_free(_pcre);
}

int RegularExpression::execute(const std::string& subject, std::string::size_type offset,
                               long long options, int* ovector) const
{
    return execute(subject.data(), subject.size(), offset, options, ovector);
}

int RegularExpression::execute(const char* subject, std::size_t length, std::size_t offset, long long options,
                               int* ovector) const
{
    // Length and offset are narrowed to int.
    const int rc = pcre_exec(_pcre, _extra, subject, static_cast<int>(length), static_cast<int>(offset),
                             static_cast<int>(options & kExecOptionsMask), ovector, OVEC_SIZE);
    if (rc == PCRE_ERROR_NOMATCH)
        return 0;
    if (rc == PCRE_ERROR_BADOPTION)
        throw RegularExpressionException("bad option");
    // PCRE's own 0 means the ovector was too small. It throws here so that 0 can mean "no match"
    // to every caller.
    if (rc == 0)
        throw RegularExpressionException("too many captured substrings");
    if (rc < 0)
        throw RegularExpressionException("PCRE error " + std::to_string(rc));
    return rc;
}

int RegularExpression::match(const std::string& subject, std::string::size_type offset, Match& found,
                             long long options) const
{
    KS_ASSERT(offset <= subject.length());
    int ovector[OVEC_SIZE];
    const int rc = execute(subject, offset, options, ovector);
    found = rc == 0 ? Match{std::string::npos, 0} : toMatch(ovector, 0);
    return rc;
}

int RegularExpression::matchBytes(const char* subject, std::size_t length, Match& found, long long options) const
{
    int ovector[OVEC_SIZE];
    const int rc = execute(subject, length, 0, options, ovector);
    found = rc == 0 ? Match{std::string::npos, 0} : toMatch(ovector, 0);
    return rc;
}

bool RegularExpression::match(const std::string& subject, std::string::size_type offset) const
{
    // Anchored and non-empty, so an empty remainder never counts as a match.
    return match(subject, offset, static_cast<long long>(PCRE_ANCHORED | PCRE_NOTEMPTY));
}

bool RegularExpression::match(const std::string& subject, std::string::size_type offset,
                              long long options) const
{
    Match found{std::string::npos, 0};
    match(subject, offset, found, options);
    // The match must start at offset and run to the end. For "abc" at offset 1, {1,2} passes and
    // {1,1} fails. With no match, the npos offset can never equal an offset the assertion allowed.
    return found.offset == offset && found.length == subject.length() - offset;
}

bool RegularExpression::match(const std::string& subject, const std::string& pattern, long long options)
{
    // Compiled without study, since the pattern is used once.
    RegularExpression expression(pattern, options & kOneOffCompileMask, false);
    return expression.match(subject, 0, options & kOneOffMatchMask);
}

int RegularExpression::match(const std::string& subject, std::string::size_type offset,
                             MatchVec& matches, long long options) const
{
    KS_ASSERT(offset <= subject.length());
    matches.clear();
    int ovector[OVEC_SIZE];
    const int rc = execute(subject, offset, options, ovector);
    // One entry for each pair below rc. Groups above the highest that took part are absent, and
    // lower ones that took no part appear as npos.
    for (int pair = 0; pair < rc; ++pair)
        matches.push_back(toMatch(ovector, pair));
    return rc;
}

int RegularExpression::extract(const std::string& subject, std::string& str, long long options) const
{
    return extract(subject, 0, str, options);
}

int RegularExpression::extract(const std::string& subject, std::string::size_type offset, std::string& str,
                               long long options) const
{
    Match found{std::string::npos, 0};
    const int rc = match(subject, offset, found, options);
    if (found.offset == std::string::npos)
        str.clear();
    else
        str.assign(subject, found.offset, found.length);
    return rc;
}

std::string::size_type RegularExpression::substOne(std::string& subject, std::string::size_type offset,
                                                   const std::string& replacement, long long options) const
{
    std::string::size_type resumeAt = 0;
    return substituteAt(subject, offset, replacement, options, resumeAt);
}

std::string::size_type RegularExpression::substituteAt(std::string& subject, std::string::size_type offset,
                                                       const std::string& replacement, long long options,
                                                       std::string::size_type& resumeAt) const
{
    // An offset at or past the end replaces nothing, so an empty subject is never substituted.
    if (offset >= subject.length())
        return std::string::npos;
    int ovector[OVEC_SIZE];
    const int rc = execute(subject, offset, options, ovector);
    if (rc == 0)
        return std::string::npos;
    const auto start = static_cast<std::string::size_type>(ovector[0]);
    const auto end = static_cast<std::string::size_type>(ovector[1]);
    // An empty match at the very end lies behind every byte the copy visits.
    if (start >= subject.length())
        return std::string::npos;

    // Everything before the match is kept, including the text before offset.
    std::string result(subject, 0, start);
    for (std::string::size_type i = 0; i < replacement.size(); ++i) {
        const char c = replacement[i];
        // '$' is literal under RE_NO_VARS or as the last character.
        if (c != '$' || (options & RE_NO_VARS) || i + 1 == replacement.size()) {
            result += c;
            continue;
        }
        const char next = replacement[++i];
        // A '$' before a non-digit keeps both characters, so "$x" stays "$x".
        if (next < '0' || next > '9') {
            result += c;
            result += next;
            continue;
        }
        // Only one digit is read: "$12" inserts group 1 and then a literal '2'. A group at or
        // above rc, or one that took no part, inserts nothing.
        const int group = next - '0';
        if (group < rc && ovector[2 * group] >= 0)
            result.append(subject, ovector[2 * group], ovector[2 * group + 1] - ovector[2 * group]);
    }
    // A position in the new subject. For example, "a-b" with pattern "-" and replacement "[$0]"
    // becomes "a[-]b", and 4 is returned.
    const std::string::size_type behindInsert = result.length();
    resumeAt = behindInsert;
    if (start == end) {
        // An empty match would be found again at the same place; go on behind
        // the next character instead (a whole one when the pattern reads UTF-8).
        unsigned long compiledOptions = 0;
        pcre_fullinfo(_pcre, _extra, PCRE_INFO_OPTIONS, &compiledOptions);
        // For example, "x*" at 0 in "ab" with replacement "-" gives "-ab" and returns 1. resumeAt
        // becomes 2, just behind the 'a'.
        std::string::size_type next = end + 1;
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped.
        if (compiledOptions & PCRE_UTF8)
            while (next < subject.length() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80)
                ++next;
        resumeAt += next - end;
    }
    result.append(subject, end, std::string::npos);
    subject.swap(result);
    return behindInsert;
}

int RegularExpression::subst(std::string& subject, std::string::size_type offset,
                             const std::string& replacement, long long options) const
{
    std::string::size_type resumeAt = 0;
    // Non-global: 1 if something was replaced, else 0.
    if (!(options & RE_GLOBAL))
        return substituteAt(subject, offset, replacement, options, resumeAt) == std::string::npos ? 0 : 1;
    int count = 0;
    while (substituteAt(subject, offset, replacement, options, resumeAt) != std::string::npos) {
        ++count;
        // resumeAt lies in the rewritten subject behind the inserted text, so replacement text is
        // never searched again.
        offset = resumeAt;
    }
    return count;
}

int RegularExpression::split(const std::string& subject, std::string::size_type offset,
                             std::vector<std::string>& strings, long long options) const
{
    strings.clear();
    MatchVec matches;
    const int rc = match(subject, offset, matches, options);
    for (const auto& m : matches)
        strings.push_back(m.offset == std::string::npos ? std::string() : subject.substr(m.offset, m.length));
    return rc;
}

} // namespace kestrin
} // namespace tarvo
