// Built into kestrin-wizard when the FLTK engine is left out of the build.
#include "GuiEngineFactory.h"

#include "AppUIEngine.h"

namespace tarvo {
namespace kestrin {

std::shared_ptr<AppUIEngine> makeGuiEngine()
{
    return nullptr;
}

} // namespace kestrin
} // namespace tarvo
