// kestrin-wizard: the console wizard on request, the graphical one otherwise.
#include "KestrinApplication.h"

#include "CliEngine.h"
#include "GuiEngineFactory.h"

#include <memory>

namespace tarvo {
namespace kestrin {

bool KestrinApplication::createUIEngineInstance()
{
    if (!_gui && _uiModeExplicit) {
        _uiengine = std::make_shared<CliEngine>();
        return true;
    }
    // No test for a display: without one the toolkit itself reports and ends.
    _uiengine = makeGuiEngine();
    return _uiengine != nullptr;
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
