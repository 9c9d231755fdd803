// kestrin-wizard: the console wizard on request, the graphical one otherwise.
#include "KestrinApplication.h"

#include "CliEngine.h"

#include <memory>

namespace tarvo {
namespace kestrin {

bool KestrinApplication::createUIEngineInstance()
{
    if (!_gui && _uiModeExplicit) {
        _uiengine = std::make_shared<CliEngine>();
        return true;
    }
    // No graphical engine is built into this program yet.
    return false;
}

bool KestrinApplication::guiMode() const
{
    return _gui || !_uiModeExplicit;
}

bool KestrinApplication::isGuiAvailable() const
{
    return true;
}

} // namespace kestrin
} // namespace tarvo
