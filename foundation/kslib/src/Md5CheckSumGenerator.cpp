/*
 * Feeds the whole text through an MD5 digest stream, flushed so every byte reaches the engine, and
 * returns the digest in hexadecimal.
 */
#include "Md5CheckSumGenerator.h"

#include <Poco/DigestStream.h>
#include <Poco/MD5Engine.h>

namespace tarvo {
namespace kestrin {

std::string Md5CheckSumGenerator::generateCheckSum(const std::string& text) const
{
    Poco::MD5Engine engine;
    Poco::DigestOutputStream stream(engine);
    stream << text;
    stream.flush();
    return Poco::DigestEngine::digestToHex(engine.digest());
}

} // namespace kestrin
} // namespace tarvo
