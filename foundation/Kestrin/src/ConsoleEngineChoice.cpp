// kestrin-console: always the console wizard, whatever the options say.
#include "KestrinApplication.h"

#include "CliEngine.h"

#include <memory>

namespace tarvo {
namespace kestrin {

bool KestrinApplication::createUIEngineInstance()
{
    _uiengine = std::make_shared<CliEngine>();
    return true;
}

bool KestrinApplication::guiMode() const
{
    return false;
}

bool KestrinApplication::isGuiAvailable() const
{
    return false;
}

} // namespace kestrin
} // namespace tarvo
