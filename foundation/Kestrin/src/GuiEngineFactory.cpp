#include "GuiEngineFactory.h"

#include "AppUIEngine.h"

namespace tarvo {
namespace kestrin {

std::shared_ptr<AppUIEngine> makeGuiEngine()
{
    // The FLTK engine is not written yet.
    return nullptr;
}

} // namespace kestrin
} // namespace tarvo
